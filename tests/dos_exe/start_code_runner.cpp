/*
 * Interprets the start of an MZ program one instruction at a time, with registers in a Machine and
 * code and stack in the PC model's memory. run_start_code loads the image, sets the entry
 * registers from the header and loops over fetch and execute, passing INT 21h to dos_call. The
 * loop ends at the stop address or at program exit, while a refusal returns at once with the
 * reason. The memory is shared and is reset at the start of each run that gets past the header
 * check.
 */
#include "start_code_runner.h"

#include <cstdio>

#include "devices/memory.h"

namespace dos_exe {

using namespace vantor::pc;

namespace {

constexpr uint16_t PSP_SEGMENT = 0x1000;
// The PSP takes 256 bytes, which is 0x10 paragraphs, so the image follows it directly.
constexpr uint16_t LOAD_SEGMENT = PSP_SEGMENT + 0x10;
constexpr unsigned STEP_LIMIT = 1000;

constexpr uint16_t FLAG_CF = 0x0001;
constexpr uint16_t FLAG_ZF = 0x0040;
constexpr uint16_t FLAG_SF = 0x0080;
constexpr uint16_t FLAG_OF = 0x0800;

// In the order of the 8086 register encoding, so the low three bits of an opcode or a ModRM field
// index r directly.
enum Reg16 { AX, CX, DX, BX, SP, BP, SI, DI };

struct Machine {
    uint16_t r[8] = {};
    uint16_t es = 0, cs = 0, ss = 0, ds = 0, ip = 0, flags = 0;
    CpuGeneration generation = CpuGeneration::I386;

    uint8_t fetch8() { return memory_read8(linear(cs, ip++)); }
    uint16_t fetch16() {
        // Read in a statement of its own because the operands of | have no fixed order of
        // evaluation, and the low byte must be fetched first.
        uint16_t low = fetch8();
        return static_cast<uint16_t>(low | fetch8() << 8);
    }
    void push(uint16_t value) {
        r[SP] = static_cast<uint16_t>(r[SP] - 2);
        memory_write16(linear(ss, r[SP]), value);
    }
    uint16_t pop() {
        uint16_t value = memory_read16(linear(ss, r[SP]));
        r[SP] = static_cast<uint16_t>(r[SP] + 2);
        return value;
    }
    void set_reg8(unsigned index, uint8_t value) {
        // Encodings 0 to 3 are AL, CL, DL, BL and 4 to 7 are AH, CH, DH, BH. Index 5 therefore
        // picks r[1], CX, and replaces its high byte.
        uint16_t& word = r[index & 3];
        word = index < 4 ? static_cast<uint16_t>((word & 0xFF00) | value)
                         : static_cast<uint16_t>((word & 0x00FF) | value << 8);
    }
    // ZF and SF from a 16-bit result; CF and OF cleared, as the logical
    // instructions leave them.
    void logic_flags(uint16_t result) {
        flags = static_cast<uint16_t>(flags & ~(FLAG_CF | FLAG_ZF | FLAG_SF | FLAG_OF));
        if (result == 0) flags |= FLAG_ZF;
        if (result & 0x8000) flags |= FLAG_SF;
    }
    void compare_flags(uint16_t a, uint16_t b) {
        uint16_t result = static_cast<uint16_t>(a - b);
        // Goes first because it clears CF and OF, which the next lines may set.
        logic_flags(result);
        if (a < b) flags |= FLAG_CF;
        // Signed overflow: the operands differ in sign and the result's sign differs from a's.
        // 0x8000 - 0x0001 gives 0x7FFF, which sets OF and leaves CF clear.
        if (((a ^ b) & (a ^ result)) & 0x8000) flags |= FLAG_OF;
    }
    // Counts from the byte after the instruction, so the displacement must already have been
    // fetched.
    void jump_relative(int16_t displacement) { ip = static_cast<uint16_t>(ip + displacement); }
};

std::string hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

uint16_t word_at(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<uint16_t>(bytes.at(at) | bytes.at(at + 1) << 8);
}

// INT 21h: returns false when the function is none the runner serves.
bool dos_call(Machine& m, StartCodeRun& run, bool& ended) {
    const uint8_t function = static_cast<uint8_t>(m.r[AX] >> 8);
    if (function == 0x09) {
        for (uint16_t at = m.r[DX];; ++at) {
            char c = static_cast<char>(memory_read8(linear(m.ds, at)));
            if (c == '$') break;
            run.output += c;
            // Bounds the scan when no "$" turns up; the caller then refuses the call, with the
            // text so far left in run.output.
            if (run.output.size() > 1000) return false;
        }
        return true;
    }
    if (function == 0x4C) {
        run.exit_code = m.r[AX] & 0xFF;
        ended = true;
        return true;
    }
    return false;
}

}  // namespace

StartCodeRun run_start_code(const std::vector<uint8_t>& exe, uint16_t stop_ip, CpuGeneration generation) {
    StartCodeRun run;
    // 32 bytes cover the header fields read below, the last of them the word at 0x16. The early
    // return leaves run.end at its default, Refused.
    if (exe.size() < 32 || word_at(exe, 0) != 0x5A4D) {
        run.refusal = "not an MZ file";
        return run;
    }
    memory_reset();
    // The header gives its own length in paragraphs; what follows it is copied to the start of
    // LOAD_SEGMENT.
    const size_t image_start = word_at(exe, 8) * 16u;
    for (size_t i = image_start; i < exe.size(); ++i) {
        memory_write8(static_cast<uint32_t>(LOAD_SEGMENT * 16u + (i - image_start)), exe[i]);
    }
    Machine m;
    m.generation = generation;
    // SS and CS in the header are relative to the load segment, whereas DS and ES start at the
    // PSP.
    m.ss = static_cast<uint16_t>(LOAD_SEGMENT + word_at(exe, 0x0E));
    m.r[SP] = word_at(exe, 0x10);
    m.ip = word_at(exe, 0x14);
    m.cs = static_cast<uint16_t>(LOAD_SEGMENT + word_at(exe, 0x16));
    m.ds = m.es = PSP_SEGMENT;
    // Passed through the generation's own POPF behaviour, so that the FLAGS found at entry are a
    // value this processor can hold and can be compared with those at the end.
    m.flags = cpu_flags_after_popf(generation, 0x0202);  // interrupts on, as DOS starts a program
    run.flags_found = m.flags;
    run.sp_found = m.r[SP];
    const uint16_t program_cs = m.cs;

    bool ended = false;
    while (!ended) {
        // Tested before the fetch, so the instruction at the stop address is not run.
        if (m.cs == program_cs && m.ip == stop_ip) {
            run.end = StartCodeRun::End::ReachedStop;
            break;
        }
        // The old count is compared, so 1000 instructions may run and the next one is refused.
        if (run.instructions++ == STEP_LIMIT) {
            run.refusal = "no end after " + std::to_string(STEP_LIMIT) + " instructions";
            return run;
        }
        // Taken before the fetch moves IP, so that a refusal names the address of the opcode
        // itself.
        const uint16_t at = m.ip;
        const uint8_t op = m.fetch8();
        auto refuse = [&](const std::string& what) {
            run.refusal = what + " at IP " + hex(at, 4) + " (opcode " + hex(op, 2) + ")";
        };
        if (op == 0x66 || op == 0x67) {
            refuse("a 32-bit operand or address size prefix");
            return run;
        }
        if (op >= 0x50 && op <= 0x57) {
            m.push(op == 0x54 ? m.r[SP] : m.r[op - 0x50]);  // an 8086 pushes SP after the decrement; never used
        } else if (op >= 0x58 && op <= 0x5F) {
            // For 5C, POP SP, the assignment comes after the increment inside pop, so SP ends as
            // the popped value.
            m.r[op - 0x58] = m.pop();
        } else if (op >= 0xB8 && op <= 0xBF) {
            m.r[op - 0xB8] = m.fetch16();
        } else if (op >= 0xB0 && op <= 0xB7) {
            m.set_reg8(op - 0xB0u, m.fetch8());
        } else {
            switch (op) {
            case 0x9C: m.push(m.flags); break;
            case 0x9D: m.flags = cpu_flags_after_popf(generation, m.pop()); break;
            case 0x06: m.push(m.es); break;
            case 0x0E: m.push(m.cs); break;
            case 0x16: m.push(m.ss); break;
            case 0x1E: m.push(m.ds); break;
            case 0x07: m.es = m.pop(); break;
            case 0x17: m.ss = m.pop(); break;
            case 0x1F: m.ds = m.pop(); break;
            case 0x89:
            case 0x8B: {
                const uint8_t modrm = m.fetch8();
                if ((modrm & 0xC0) != 0xC0) {
                    refuse("a move to or from memory");
                    return run;
                }
                const unsigned reg = (modrm >> 3) & 7, rm = modrm & 7;
                // The two opcodes differ only in direction: with ModRM C4, 8B copies SP to AX and
                // 89 copies AX to SP.
                if (op == 0x89) m.r[rm] = m.r[reg]; else m.r[reg] = m.r[rm];
                break;
            }
            case 0x25: m.r[AX] &= m.fetch16(); m.logic_flags(m.r[AX]); break;
            case 0x0D: m.r[AX] |= m.fetch16(); m.logic_flags(m.r[AX]); break;
            // TEST sets the flags as AND does but leaves AX unchanged.
            case 0xA9: m.logic_flags(static_cast<uint16_t>(m.r[AX] & m.fetch16())); break;
            case 0x3D: m.compare_flags(m.r[AX], m.fetch16()); break;
            // The displacement is fetched whether or not the jump is taken; otherwise IP would
            // stop on it and run it as an opcode.
            case 0x74: { int8_t d = static_cast<int8_t>(m.fetch8()); if (m.flags & FLAG_ZF) m.jump_relative(d); break; }
            case 0x75: { int8_t d = static_cast<int8_t>(m.fetch8()); if (!(m.flags & FLAG_ZF)) m.jump_relative(d); break; }
            case 0xEB: { int8_t d = static_cast<int8_t>(m.fetch8()); m.jump_relative(d); break; }
            case 0xE9: { int16_t d = static_cast<int16_t>(m.fetch16()); m.jump_relative(d); break; }
            case 0xCD: {
                const uint8_t vector = m.fetch8();
                // dos_call is reached only for vector 21h; any other interrupt is refused without
                // touching the machine further.
                if (vector != 0x21 || !dos_call(m, run, ended)) {
                    refuse("INT " + hex(vector, 2) + "h AH=" + hex(m.r[AX] >> 8, 2) + "h");
                    return run;
                }
                if (ended) run.end = StartCodeRun::End::Exited;
                break;
            }
            default:
                refuse(op == 0x0F ? "a 286 or 386 instruction" : "an instruction this runner does not know");
                return run;
            }
        }
    }
    // Reached only after the stop address or an exit; refused runs return earlier and keep zero in
    // both fields.
    run.flags_at_end = m.flags;
    run.sp_at_end = m.r[SP];
    return run;
}

}  // namespace dos_exe

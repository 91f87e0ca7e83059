/*
 * Turns text settings into a MachineSettings and rebuilds the model from it. Each parser checks
 * one setting, fills its fields and, on a bad value, writes a message and returns false, which
 * stops the parse. machine_reset then takes the result, resets the devices, adds the UARTs, wires
 * the line and runs the hooks. Settings, wired UART and hooks live in one shared Machine, and the
 * hooks carry over from reset to reset.
 */
#include "machine/machine.h"

#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "bios/bios.h"
#include "devices/clock.h"
#include "devices/cpu.h"
#include "devices/line.h"
#include "devices/memory.h"
#include "devices/pic.h"
#include "devices/ports.h"
#include "devices/timer.h"
#include "devices/uart.h"
#include "devices/vectors.h"

namespace vantor::pc {

namespace {

struct ResetHook {
    MachineResetHookId id;
    std::function<void()> hook;
};

struct Machine {
    MachineSettings settings;
    // Null until the first reset and replaced at each one, so fetch it again after a reset instead
    // of keeping it.
    Uart* wired = nullptr;
    std::vector<ResetHook> hooks;
    // Ids count up from 1 and are not reused when a hook is removed, so an old id cannot remove a
    // newer hook.
    MachineResetHookId next_hook_id = 1;
};

// The instance is built at the first call, so a hook can be added even from another file's static
// initialiser.
Machine& machine() {
    static Machine instance;
    return instance;
}

// ---- parsing helpers ----

std::string lower(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        // Only ASCII letters change, whatever the locale, and the length stays the same.
        // parse_line relies on that when it uses offsets from the lowered text in the original.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

// A whole decimal number within [low, high].
bool parse_decimal(std::string_view text, unsigned long low, unsigned long high,
                   unsigned long& value) {
    // Nine digits reach at most 999999999, which fits even a 32-bit unsigned long, so the sum
    // below cannot overflow. Leading zeros count towards the nine.
    if (text.empty() || text.size() > 9) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    return value >= low && value <= high;
}

// A hexadecimal number with an optional 0x prefix or h suffix, within 16 bits.
bool parse_hex16(std::string_view text, uint16_t& value) {
    std::string t = lower(text);
    // Only one of the two marks is taken off: 0x2F8 and 2F8h both give 2F8h, but 0x2F8h fails at
    // its h. The size tests leave a bare 0x or h whole, and the digit loop then refuses it.
    if (t.size() > 2 && t.compare(0, 2, "0x") == 0) {
        t.erase(0, 2);
    } else if (t.size() > 1 && t.back() == 'h') {
        t.pop_back();
    }
    // Four hex digits are at most FFFFh, so the cast below loses nothing.
    if (t.empty() || t.size() > 4) return false;
    unsigned v = 0;
    for (char c : t) {
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else {
            return false;
        }
        v = v * 16 + digit;
    }
    value = static_cast<uint16_t>(v);
    return true;
}

// `name` is how the setting was given: its variable or its host option.
std::string settings_error(const std::string& name, std::string_view value, const char* accepts) {
    return name + "=" + std::string(value) + " is not a valid setting; " + name + " accepts " +
           accepts;
}

constexpr const char* LINE_ACCEPTS =
    "modem, none, serial:/dev/PATH (or the device's path alone) or tcp:HOST:PORT (PORT 1 to 65535)";
constexpr const char* UART_ACCEPTS =
    "com1, com2, com3, com4 or base=0xHHHH,irq=N (base 0x100 to 0xFFF8, IRQ 2 to 7)";

bool parse_line(const std::string& name, std::string_view value, MachineSettings& s,
                std::string& error) {
    // Keywords match in any case, but the path and host are cut from `value`, since Linux paths
    // are case-sensitive.
    const std::string word = lower(value);
    if (word == "modem") {
        s.line = LineKind::Modem;
        return true;
    }
    if (word == "none") {
        s.line = LineKind::None;
        return true;
    }
    // A bare "serial:" has no path and falls through to the error. Whether the device exists is
    // not checked here.
    if (word.compare(0, 7, "serial:") == 0 && value.size() > 7) {
        s.line = LineKind::Serial;
        s.serial_path = std::string(value.substr(7));
        return true;
    }
    // A device's path alone, as other serial tools take it.
    if (value.size() > 1 && value.front() == '/') {
        s.line = LineKind::Serial;
        s.serial_path = std::string(value);
        return true;
    }
    if (word.compare(0, 4, "tcp:") == 0) {
        std::string_view rest = value.substr(4);
        std::string_view host;
        std::string_view port;
        if (!rest.empty() && rest.front() == '[') {
            // [IPv6 address]:port
            const size_t close = rest.find(']');
            // For [::1]:23 the bracket closes at 4 and the colon stands at 5, so host is ::1 and
            // port is 23.
            if (close != std::string_view::npos && close + 1 < rest.size() && rest[close + 1] == ':') {
                host = rest.substr(1, close - 1);
                port = rest.substr(close + 2);
            }
        } else {
            const size_t colon = rest.rfind(':');
            // A second colon means an IPv6 address without brackets, where the port could not be
            // told from the address. Host and port then stay empty and the test below refuses
            // them.
            if (colon != std::string_view::npos && rest.substr(0, colon).find(':') == std::string_view::npos) {
                host = rest.substr(0, colon);
                port = rest.substr(colon + 1);
            }
        }
        unsigned long number;
        if (!host.empty() && parse_decimal(port, 1, 65535, number)) {
            s.line = LineKind::Tcp;
            s.tcp_host = std::string(host);
            s.tcp_port = static_cast<uint16_t>(number);
            return true;
        }
    }
    error = settings_error(name, value, LINE_ACCEPTS);
    return false;
}

bool parse_uart(const std::string& name, std::string_view value, MachineSettings& s,
                std::string& error) {
    const std::string word = lower(value);
    for (unsigned n = 1; n <= 4; ++n) {
        if (word == "com" + std::to_string(n)) {
            s.com_port = static_cast<uint8_t>(n);
            s.uart_base = COM_PORTS[n - 1].base;
            s.uart_irq = COM_PORTS[n - 1].irq;
            return true;
        }
    }
    // base=0xHHHH,irq=N, in either order, each once.
    bool have_base = false;
    bool have_irq = false;
    uint16_t base = 0;
    unsigned long irq = 0;
    // A view into `word`, so the keys and hex digits are already in lower case.
    std::string_view rest = word;
    bool ok = !rest.empty();
    while (ok && !rest.empty()) {
        const size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        // A comma with nothing after it would otherwise end the loop unnoticed.
        if (comma != std::string_view::npos && rest.empty()) ok = false;
        if (item.compare(0, 5, "base=") == 0 && !have_base) {
            have_base = true;
            // FFF8h is the highest base whose eight registers still end within 16 bits, at FFFFh.
            // Testing `ok` first keeps an earlier failure.
            ok = ok && parse_hex16(item.substr(5), base) && base >= 0x100 && base <= 0xFFF8;
        } else if (item.compare(0, 4, "irq=") == 0 && !have_irq) {
            have_irq = true;
            ok = ok && parse_decimal(item.substr(4), 2, 7, irq);
        } else {
            // An unknown or empty item lands here, and so does a second base= or irq=, because its
            // flag is already set.
            ok = false;
        }
    }
    if (ok && have_base && have_irq) {
        // A custom port counts as 0 unless both base and IRQ match a standard port:
        // base=0x2F8,irq=3 is COM2 again, while the same base with irq=5 stays 0.
        s.com_port = 0;
        s.uart_base = base;
        s.uart_irq = static_cast<uint8_t>(irq);
        for (unsigned n = 1; n <= 4; ++n) {
            if (COM_PORTS[n - 1].base == base && COM_PORTS[n - 1].irq == irq) {
                s.com_port = static_cast<uint8_t>(n);
            }
        }
        return true;
    }
    error = settings_error(name, value, UART_ACCEPTS);
    return false;
}

bool parse_uart_clock(const std::string& name, std::string_view value, MachineSettings& s,
                      std::string& error) {
    unsigned long multiplier;
    if (parse_decimal(value, 1, 8, multiplier)) {
        s.uart_clock_multiplier = static_cast<uint32_t>(multiplier);
        return true;
    }
    error = settings_error(name, value, "a clock multiplier from 1 to 8");
    return false;
}

bool parse_clock(const std::string& name, std::string_view value, ClockMode& mode,
                 std::string& error) {
    const std::string word = lower(value);
    if (word == "virtual") {
        mode = ClockMode::Virtual;
        return true;
    }
    if (word == "real") {
        mode = ClockMode::Real;
        return true;
    }
    error = settings_error(name, value, "virtual or real");
    return false;
}

bool parse_pc(const std::string& name, std::string_view value, MachineSettings& s,
              std::string& error) {
    const std::string word = lower(value);
    if (word == "at") {
        s.pc = PcModel::At;
        return true;
    }
    if (word == "xt") {
        s.pc = PcModel::Xt;
        return true;
    }
    error = settings_error(name, value, "at (two 8259s) or xt (one)");
    return false;
}

bool parse_cp437(const std::string& name, std::string_view value, MachineSettings& s,
                 std::string& error) {
    const std::string word = lower(value);
    if (word == "utf8" || word == "utf-8") {
        s.cp437 = Cp437Output::Utf8;
        return true;
    }
    if (word == "raw") {
        s.cp437 = Cp437Output::Raw;
        return true;
    }
    error = settings_error(name, value, "utf8 or raw");
    return false;
}

// The value of a variable, or nullptr when it is unset or empty.
const char* setting(const EnvironmentLookup& lookup, const char* name) {
    const char* value = lookup(name);
    return value && *value ? value : nullptr;
}

// Builds the four standard COM ports, with the wired UART in place of the
// standard one at its base (a custom port elsewhere comes as a fifth).
Uart* build_uarts(const MachineSettings& s) {
    for (const ComPort& com : COM_PORTS) {
        // The wired port replaces the standard one whose registers it shares.
        if (s.uart_base < com.base + 8 && com.base < s.uart_base + 8) continue;
        uart_add(com.base, com.irq, 1);
    }
    return uart_add(s.uart_base, s.uart_irq, s.uart_clock_multiplier);
}

}  // namespace

const std::vector<std::string_view>& machine_setting_names() {
    static const std::vector<std::string_view> names = {
        "VANTOR_LINE", "VANTOR_UART", "VANTOR_UART_CLOCK", "VANTOR_PC", "VANTOR_CLOCK",
        "VANTOR_CP437", "VANTOR_MODEM"};
    return names;
}

bool machine_settings_parse(const EnvironmentLookup& lookup, MachineSettings& settings,
                            std::string& error) {
    return machine_settings_parse(lookup, settings, error,
                                  [](const char* name) { return std::string(name); });
}

bool machine_settings_parse(const EnvironmentLookup& lookup, MachineSettings& settings,
                            std::string& error, const SettingLabel& label) {
    // Parsed into a local first, so the caller's settings stay untouched when any value is
    // refused.
    MachineSettings s;
    if (const char* v = setting(lookup, "VANTOR_LINE");
        v && !parse_line(label("VANTOR_LINE"), v, s, error)) {
        return false;
    }
    if (const char* v = setting(lookup, "VANTOR_UART");
        v && !parse_uart(label("VANTOR_UART"), v, s, error)) {
        return false;
    }
    if (const char* v = setting(lookup, "VANTOR_UART_CLOCK");
        v && !parse_uart_clock(label("VANTOR_UART_CLOCK"), v, s, error)) {
        return false;
    }
    if (const char* v = setting(lookup, "VANTOR_PC"); v && !parse_pc(label("VANTOR_PC"), v, s, error)) {
        return false;
    }
    // A real device or peer keeps real time, so its clock is real unless the
    // setting says otherwise; a virtual clock cannot wait for a real device.
    const bool real_peer = s.line == LineKind::Serial || s.line == LineKind::Tcp;
    // The line must be parsed by now, as it decides the default. An explicit clock setting below
    // may then replace it.
    s.clock = real_peer ? ClockMode::Real : ClockMode::Virtual;
    if (const char* v = setting(lookup, "VANTOR_CLOCK")) {
        const std::string clock_name = label("VANTOR_CLOCK");
        if (!parse_clock(clock_name, v, s.clock, error)) return false;
        // Only this pairing is refused; a modem or absent line takes either clock.
        if (real_peer && s.clock == ClockMode::Virtual) {
            error = clock_name + "=" + v + " cannot be used with a serial or tcp " +
                    label("VANTOR_LINE") +
                    ": a real device answers in real time, so its line needs " + clock_name +
                    "=real";
            return false;
        }
    }
    if (const char* v = setting(lookup, "VANTOR_CP437");
        v && !parse_cp437(label("VANTOR_CP437"), v, s, error)) {
        return false;
    }
    // Read without setting(): an empty value just gives empty options, the same as unset.
    if (const char* v = lookup("VANTOR_MODEM")) s.modem_options = v;
    settings = std::move(s);
    return true;
}

bool machine_settings_from_environment(MachineSettings& settings, std::string& error) {
    return machine_settings_parse([](const char* name) { return std::getenv(name); }, settings,
                                  error);
}

void machine_reset(const MachineSettings& settings) {
    Machine& m = machine();
    // Stored before anything is built, so a hook that calls machine_settings() sees the new
    // values. Passing machine_settings() itself is fine too, as that is a plain self-assignment.
    m.settings = settings;
    clock_reset(settings.clock);
    ports_reset();
    // The old ports must go before build_uarts adds new ones at the same bases.
    uart_remove_all();
    memory_reset();
    vectors_reset();
    const bool at = settings.pc == PcModel::At;
    bios_reset(at);
    cpu_reset();
    pic_reset(at);
    timer_reset();
    m.wired = build_uarts(settings);
    line_wire(m.wired);
    // A copy: a hook may add or remove hooks.
    std::vector<ResetHook> hooks = m.hooks;
    // Because of the copy, a hook added by another hook first runs at the next reset, and one
    // removed during this loop still runs this time.
    for (const ResetHook& h : hooks) h.hook();
}

// Refers to the live settings, so the values seen through it change at the next reset.
const MachineSettings& machine_settings() { return machine().settings; }

Uart* machine_wired_uart() { return machine().wired; }

// The hook is stored, not run now. Whatever it captures must stay valid until the hook is removed.
MachineResetHookId machine_on_reset(std::function<void()> hook) {
    Machine& m = machine();
    const MachineResetHookId id = m.next_hook_id++;
    m.hooks.push_back(ResetHook{id, std::move(hook)});
    return id;
}

void machine_remove_reset_hook(MachineResetHookId id) {
    auto& hooks = machine().hooks;
    for (auto it = hooks.begin(); it != hooks.end(); ++it) {
        if (it->id == id) {
            // Erasing invalidates the iterator, so the loop must end here. An id that matches no
            // hook is ignored.
            hooks.erase(it);
            return;
        }
    }
}

}  // namespace vantor::pc

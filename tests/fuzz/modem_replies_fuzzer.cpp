// Whole runs of the program against a modem whose line the fuzzer damages:
// any byte the modem sends can be replaced, dropped, preceded by another,
// held back or sent at another rate, and any byte the PC sends can be lost
// or bit-flipped, at every stage of the download (handshakes, erasure,
// both images, the verdicts, the configuration replay).
//
// Input: one byte of run choices (bit rate, verbose or quiet, a jox.cfg or
// not), then edits of five bytes each: what to do, the number of the byte
// it is done to (24 bits, counted from the start of the run in that byte's
// direction and taken modulo the bytes a run sends that way), and an
// argument.
//
// Whatever the damage, the run must end within the bound of virtual time
// with a status, give back the interrupt vectors and the 8259 mask, and
// release the keyboard.  And a run that reports success must have put the
// whole firmware in the modem's flash, unless the fuzzer itself forged the
// modem's verdict.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "download_bench.h"
#include "fuzz_check.h"
#include "devices/line.h"
#include "lines/modem_endpoint.h"
#include "base/status.h"
#include "program/test_hooks.h"

using namespace vantor::pc;
using namespace vantor::modem;

namespace {

enum class Edit : uint8_t { Replace, Drop, Insert, Delay, Rate, LosePcByte, FlipPcByte, Burst, Count };

struct LineEdit {
    Edit what;
    uint32_t index;
    uint8_t arg;
};

constexpr size_t MAX_EDITS = 24;
constexpr uint32_t PC_BYTES_IN_A_RUN = 400000;
constexpr uint32_t MODEM_BYTES_IN_A_RUN = 256;
constexpr uint32_t RATES[] = {300, 9600, 19200, 38400, 57600, 115200, 230400, 1200};

// The emulated modem, with the fuzzer's edits applied to its line.
class DamagedLineModem : public ModemEndpoint {
public:
    DamagedLineModem(const ModemSettings& settings, std::vector<LineEdit> edits)
        : ModemEndpoint(settings), edits_(std::move(edits)) {}
    ~DamagedLineModem() override {
        for (EventId id : held_) clock_cancel(id);
    }

    void transmit(uint8_t byte, uint32_t bit_rate) override {
        const uint32_t n = sent_++;
        bool keep = true;
        for (const LineEdit& e : edits_) {
            if (e.index != n) continue;
            switch (e.what) {
                case Edit::Replace:
                    byte = e.arg;
                    if (e.arg == ST_DOWNLOAD_OK) forged_verdict = true;
                    break;
                case Edit::Drop: keep = false; break;
                case Edit::Insert:
                    if (e.arg == ST_DOWNLOAD_OK) forged_verdict = true;
                    send(e.arg, bit_rate);
                    break;
                case Edit::Delay: {
                    const Nanoseconds later = (e.arg + 1) * 100 * NANOSECONDS_PER_MILLISECOND;
                    held_.push_back(clock_schedule_in(later, [this, byte, bit_rate] { send(byte, bit_rate); }));
                    keep = false;
                    break;
                }
                case Edit::Rate:
                    // A garbled byte could read as anything, a verdict too.
                    bit_rate = RATES[e.arg % std::size(RATES)];
                    forged_verdict = true;
                    break;
                case Edit::Burst:
                    for (unsigned i = 0; i <= e.arg; ++i) {
                        const uint8_t b = static_cast<uint8_t>(e.arg * 31 + i * 7);
                        if (b == ST_DOWNLOAD_OK) forged_verdict = true;
                        send(b, bit_rate);
                    }
                    break;
                default: break;
            }
        }
        if (keep) send(byte, bit_rate);
    }

    void line_byte_from_pc(uint8_t byte, uint32_t bit_rate) override {
        const uint32_t n = heard_++;
        for (const LineEdit& e : edits_) {
            if (e.index != n) continue;
            if (e.what == Edit::LosePcByte) return;
            if (e.what == Edit::FlipPcByte) byte ^= static_cast<uint8_t>(e.arg | 1);
        }
        ModemEndpoint::line_byte_from_pc(byte, bit_rate);
    }

    bool forged_verdict = false;

private:
    // One byte after the other on the line, each a frame time after the
    // last, as a UART would put them there.
    void send(uint8_t byte, uint32_t bit_rate) {
        const Nanoseconds now = clock_now();
        if (line_free_at_ <= now) {
            line_free_at_ = now + line_frame_time(bit_rate);
            ModemEndpoint::transmit(byte, bit_rate);
            return;
        }
        const Nanoseconds at = line_free_at_;
        line_free_at_ += line_frame_time(bit_rate);
        held_.push_back(clock_schedule(at, [this, byte, bit_rate] { ModemEndpoint::transmit(byte, bit_rate); }));
    }

    std::vector<LineEdit> edits_;
    Nanoseconds line_free_at_ = 0;
    std::vector<EventId> held_;
    uint32_t sent_ = 0;
    uint32_t heard_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t choices = data[0];
    std::vector<LineEdit> edits;
    for (size_t at = 1; at + 5 <= size && edits.size() < MAX_EDITS; at += 5) {
        LineEdit e;
        e.what = static_cast<Edit>(data[at] % static_cast<uint8_t>(Edit::Count));
        const uint32_t raw = static_cast<uint32_t>(data[at + 1] | data[at + 2] << 8 | data[at + 3] << 16);
        // Numbers that fall inside a run: the modem sends a few dozen bytes
        // besides its pacing, the PC both images and the command lines.
        const bool pc_byte = e.what == Edit::LosePcByte || e.what == Edit::FlipPcByte;
        e.index = pc_byte ? raw % PC_BYTES_IN_A_RUN : raw % MODEM_BYTES_IN_A_RUN;
        e.arg = data[at + 4];
        edits.push_back(e);
    }

    static const char* const BIT_RATES[] = {"/B=57600", "/B=115200", "/B=38400", "/B=19200"};
    std::vector<std::string> args = {choices & 0x04 ? "/Q" : "/P", BIT_RATES[choices & 0x03]};

    ModemSettings settings;
    std::string error;
    fuzz_check(modem_parse_options("", settings, error), error);
    DamagedLineModem modem(settings, edits);
    DownloadBench bench;
    bench.start_with_peer(&modem);
    if (choices & 0x08) bench.write_config("ATZ\r\nATI0\r\nATI1\r\n");
    else bench.remove_config();

    const BenchRun run = bench.run(args, 0);
    line_attach(nullptr);

    fuzz_check(!run.outcome.timed_out, "the run was still going after the bound of virtual time");
    fuzz_check(run.machine_changes.empty(), "machine not given back: " + run.machine_changes);
    fuzz_check(run.keyboard_released, "the keyboard does not reach the BIOS after the run");
    fuzz_check(!run.key_leaked, "a key typed during the download reached the BIOS");
    if (run.outcome.exit_code == 0 && !modem.forged_verdict) {
        const std::string lost = bench_flash_differences(modem.modem().flash().bytes());
        fuzz_check(lost.empty(), "success reported, but the flash does not hold the firmware: " + lost);
    }
    return 0;
}

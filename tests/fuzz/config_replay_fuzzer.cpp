// The configuration replay over any jox.cfg.  The input's first byte says
// how many of the bytes after it the modem answers each command line with
// (0 to 15; XON and XOFF among them are taken as other bytes, since a pause
// is no part of what is checked here); the rest is the file, byte for byte.
//
// After a good download the replay runs on a PC whose line ends at a modem
// that records every byte and answers each carriage return.  What reached
// the modem must be exactly what the replay rules make of the file,
// computed here from the rules themselves:
//   - the file is read in text mode: a CR LF pair is one newline, a CR on
//     its own stays, a Ctrl-Z ends the file;
//   - a line is at most 79 characters, up to and including the first
//     newline; its text ends at its first zero byte;
//   - a line with no text sends nothing; any other goes out with its last
//     character replaced by a carriage return.
// And the console must show the two lines of the replay and every answer
// (the modem answers each carriage return it hears).
// Writing outside the 80-byte line buffer is caught by AddressSanitizer.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "download_bench.h"
#include "program_records.h"
#include "fuzz_check.h"
#include "devices/line.h"
#include "protocol/config_replay.h"
#include "base/run_state.h"
#include "base/status.h"
#include "serial/port_setup.h"
#include "serial/serial_link.h"
#include "program/test_hooks.h"

using namespace vantor::pc;

namespace {

constexpr uint32_t RATE = 57600;
constexpr uint8_t CR = 0x0D;
constexpr uint8_t LF = 0x0A;
constexpr uint8_t CTRL_Z = 0x1A;
const char HEADER[] = "\nWAITING FOR MODEM TO RESET...\nNow running configuration file...\n\n";

// The modem in command mode: keeps what it hears, answers each CR.
class AnsweringModem : public LineEndpoint {
public:
    explicit AnsweringModem(std::string answer) : answer_(std::move(answer)) {}
    ~AnsweringModem() override {
        for (EventId id : pending_) clock_cancel(id);
    }
    void line_byte_from_pc(uint8_t byte, uint32_t) override {
        heard.push_back(byte);
        if (byte != CR || answer_.empty()) return;
        // The answer a command takes some 20 ms to produce, back to back,
        // after any answer still going out.
        const Nanoseconds frame = line_frame_time(RATE);
        Nanoseconds at = std::max(clock_now() + 20 * NANOSECONDS_PER_MILLISECOND, line_free_at_);
        for (size_t i = 0; i < answer_.size(); ++i, at += frame) {
            const uint8_t b = static_cast<uint8_t>(answer_[i]);
            pending_.push_back(clock_schedule(at, [b] { line_send_to_pc(b, RATE); }));
        }
        line_free_at_ = at;
    }
    std::string heard;

private:
    std::string answer_;
    std::vector<EventId> pending_;
    Nanoseconds line_free_at_ = 0;
};

// The replay rules, as a reader of the file and the line would apply them.
std::vector<std::string> expected_lines(const std::string& file) {
    std::string text;
    for (size_t i = 0; i < file.size(); ++i) {
        const uint8_t c = static_cast<uint8_t>(file[i]);
        if (c == CTRL_Z) break;
        if (c == CR && i + 1 < file.size() && static_cast<uint8_t>(file[i + 1]) == LF) {
            text.push_back(static_cast<char>(LF));
            ++i;
            continue;
        }
        text.push_back(static_cast<char>(c));
    }
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t length = 0;
        while (length < CONFIG_LINE_BUFFER_SIZE - 1 && at + length < text.size()) {
            ++length;
            if (static_cast<uint8_t>(text[at + length - 1]) == LF) break;
        }
        std::string line = text.substr(at, length);
        at += length;
        const size_t zero = line.find('\0');
        if (zero != std::string::npos) line.resize(zero);
        if (line.empty()) continue;
        line.back() = static_cast<char>(CR);
        lines.push_back(line);
    }
    return lines;
}

int16_t replay(uint16_t, const char* const*) {
    run_state.status = ST_DOWNLOAD_OK;
    serial_install();
    // As the code phase leaves it.
    serial_link.flow_control_active = 1;
    run_configuration_file();
    serial_remove();
    return run_state.status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t answer_length = data[0] % 16;
    if (size < 1 + answer_length) return 0;
    const std::string answer(reinterpret_cast<const char*>(data + 1), answer_length);
    const std::string file(reinterpret_cast<const char*>(data + 1 + answer_length), size - 1 - answer_length);
    // No pause in the answer: XON and XOFF would only pace the sending.
    for (char c : answer)
        if (c == XON || c == XOFF) return 0;

    AnsweringModem modem(answer);
    DownloadBench bench;
    bench.start_with_peer(&modem);
    bench.write_config(file);
    reset_program_records();
    dos_stdout_clear_capture();

    // Every line may take its 9-tick echo wait and its own sending: a
    // second each is ample, besides the pause before the first.
    const std::vector<std::string> lines = expected_lines(file);
    const Nanoseconds bound = (10 + lines.size()) * NANOSECONDS_PER_SECOND;
    const ProgramOutcome outcome = dos_run_program(replay, {}, bound);
    clock_run_for(20 * NANOSECONDS_PER_MILLISECOND);
    line_attach(nullptr);

    fuzz_check(!outcome.timed_out, "the replay did not end");
    fuzz_check(run_state.status == ST_DOWNLOAD_OK, "the replay changed the status");
    std::string sent;
    for (const std::string& line : lines) sent += line;
    if (modem.heard != sent) {
        size_t at = 0;
        while (at < sent.size() && at < modem.heard.size() && sent[at] == modem.heard[at]) ++at;
        fuzz_fail("the modem heard " + std::to_string(modem.heard.size()) + " bytes, the rules send " +
                  std::to_string(sent.size()) + "; first difference at byte " + std::to_string(at));
    }
    // The modem answers every carriage return it hears.
    std::string shown = HEADER;
    for (char c : sent)
        if (static_cast<uint8_t>(c) == CR) shown += answer;
    fuzz_check(dos_stdout_captured() == shown, "the console does not show the replay's lines and every answer");
    return 0;
}

#include "fault_matrix.h"

#include <algorithm>
#include <cstdio>

#include "download_bench.h"

namespace {

// The exit codes the protocol prescribes, written out here: the oracle
// takes nothing from the program's tables, so a change there shows.
constexpr int OK = 0;
constexpr int NOT_RESPONDING = 13;
constexpr int HANDSHAKE_FAILED = 15;
constexpr int PLATFORM_MISMATCH = 16;
constexpr int BAD_LINE_CHECKSUM = 24;
constexpr int BAD_CRC = 25;
constexpr int INTER_GAP_TIMEOUT = 26;
constexpr int WRITE_ERROR = 28;
constexpr int BAD_VOLTAGE = 29;
// A byte that is no report, and a status whose low byte is 0 (a modem byte
// 0x00), which must never exit as success.
constexpr int UNKNOWN_REPORT = 32;

// A record's count, address, type and checksum.
constexpr size_t RECORD_BYTES_BESIDE_DATA = 5;

// The wake-up replies and the platform codes the program accepts.
bool is_wake_up_reply(uint8_t byte) { return byte == 0x3F || byte == 0xE3 || byte == 0xE4 || byte == 0xE5; }
bool is_accepted_platform(uint8_t byte) { return byte == 13 || byte == 12 || byte == 2 || byte == 9; }

std::string hex_byte(uint8_t byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

class RowMaker {
public:
    explicit RowMaker(std::vector<FaultRow>& rows) : rows_(rows) {}

    void section(std::string name) { section_ = std::move(name); }
    void add(std::string fault, int exit_code, std::string reason) {
        add_any(std::move(fault), {exit_code}, std::move(reason));
    }
    void add_any(std::string fault, std::vector<int> exit_codes, std::string reason) {
        FaultRow row;
        row.section = section_;
        row.fault = std::move(fault);
        row.exit_codes = std::move(exit_codes);
        row.reason = std::move(reason);
        row.with_config = with_config_;
        rows_.push_back(std::move(row));
    }
    void with_config(bool on) { with_config_ = on; }

private:
    std::vector<FaultRow>& rows_;
    std::string section_;
    bool with_config_ = false;
};

void add_wakeup(RowMaker& m, const std::string& phase) {
    const std::string at = "@" + phase + ".wakeup";
    m.section(phase + ".wakeup");
    m.add("replace:0x3F" + at, OK, "another wake-up reply");
    m.add("replace:0xE3" + at, OK, "another wake-up reply");
    m.add("replace:0x00" + at, HANDSHAKE_FAILED, "no wake-up reply");
    m.add("replace:0x51" + at, HANDSHAKE_FAILED, "no wake-up reply");
    m.add("omit" + at, HANDSHAKE_FAILED, "no wake-up reply");
    m.add("delay:1s" + at, OK, "late, within the handshake budget");
    m.add("delay:9s" + at, OK, "late, just within the handshake budget");
    m.add("delay:12s" + at, HANDSHAKE_FAILED, "after the handshake budget");
    // The reply 0xE4 (1110 0100) at a third of the PC's 57600 bit/s: data
    // bit i is sampled at the sender's bit (2i + 3) / 6, so the start bit,
    // d0 three times and d1 three times: 0x00.  At twice the rate, at bits
    // 2i + 3: d2, d4, d6, then the stop bit: 1111 1101.
    for (const auto& [rate, heard] : {std::pair{19200u, uint8_t{0x00}}, std::pair{115200u, uint8_t{0xFD}}}) {
        m.add("rate:" + std::to_string(rate) + at, is_wake_up_reply(heard) ? OK : HANDSHAKE_FAILED,
              "reply heard as " + hex_byte(heard));
    }
    for (int i = 0; i < 10; ++i) {
        m.add("lose" + at + ":" + std::to_string(i), HANDSHAKE_FAILED, "wake-up broken");
        m.add("flip" + at + ":" + std::to_string(i), HANDSHAKE_FAILED, "wake-up broken");
    }
    // Lower case letters are the same command to the modem.
    m.add("flip:0x20" + at + ":0", OK, "'a' for 'A'");
    m.add("flip:0x20" + at + ":1", OK, "'t' for 'T'");
    m.add("silence" + at, HANDSHAKE_FAILED, "mute instead of replying");
    m.add("drop" + at, HANDSHAKE_FAILED, "hung up instead of replying");
}

void add_echo(RowMaker& m, const std::string& phase) {
    const std::string at = "@" + phase + ".echo";
    m.section(phase + ".echo");
    m.add("replace:0x50" + at, HANDSHAKE_FAILED, "wrong echo");
    m.add("replace:0xE4" + at, HANDSHAKE_FAILED, "wrong echo");
    m.add("omit" + at, HANDSHAKE_FAILED, "no echo");
    m.add("delay:1s" + at, OK, "late, within the handshake budget");
    m.add("delay:12s" + at, HANDSHAKE_FAILED, "after the handshake budget");
    // The echo 0x51 (0101 0001) heard at 9600 bit/s: sent at twice that,
    // d2, d4, d6 and the stop bit (1111 1110); at six times, only the stop
    // bit and the idle line (0xFF).
    for (const auto& [rate, heard] : {std::pair{19200u, uint8_t{0xFE}}, std::pair{57600u, uint8_t{0xFF}}}) {
        m.add("rate:" + std::to_string(rate) + at, heard == 0x51 ? OK : HANDSHAKE_FAILED,
              "echo heard as " + hex_byte(heard));
    }
    m.add("lose" + at, HANDSHAKE_FAILED, "probe never heard");
    m.add("flip" + at, HANDSHAKE_FAILED, "probe heard wrong");
    m.add("silence" + at, HANDSHAKE_FAILED, "mute instead of echoing");
    m.add("drop" + at, HANDSHAKE_FAILED, "hung up instead of echoing");
}

// What an identity byte at position k (0 country, 1 platform, 2 must be
// zero, 3 spare) does to the handshake when it reads as `byte`.
int identity_outcome(const std::string& phase, int k, uint8_t byte) {
    if (k == 1 && phase == "loader" && !is_accepted_platform(byte)) return PLATFORM_MISMATCH;
    if (k == 2 && byte != 0) return HANDSHAKE_FAILED;
    // The platform is judged once per run: the code phase finds it accepted.
    return OK;
}

void add_identity(RowMaker& m, const std::string& phase) {
    const std::string at = "@" + phase + ".identity";
    m.section(phase + ".identity");
    const uint8_t replacements[4] = {0x55, 5, 1, 0xFF};
    // The identity 00 0D 00 00 sent at a third of the PC's rate: each byte
    // reads as d0 three times and d1 three times above two low bits, so
    // 0x0D (d0 1, d1 0) becomes 0001 1100 and the zeros stay zeros.
    const uint8_t heard_at_19200[4] = {0x00, 0x1C, 0x00, 0x00};
    for (int k = 0; k < 4; ++k) {
        const std::string where = at + ":" + std::to_string(k);
        m.add("replace:" + hex_byte(replacements[k]) + where, identity_outcome(phase, k, replacements[k]),
              "identity byte " + std::to_string(k) + " reads " + hex_byte(replacements[k]));
        if (k == 1)
            m.add("replace:12" + where, OK, "another accepted platform");
        m.add("omit" + where, HANDSHAKE_FAILED, "identity short of a byte");
        m.add("delay:1s" + where, OK, "late, within the handshake budget");
        m.add("delay:12s" + where, HANDSHAKE_FAILED, "identity short at the budget's end");
        const uint8_t heard = heard_at_19200[k];
        m.add("rate:19200" + where, identity_outcome(phase, k, heard),
              "identity byte " + std::to_string(k) + " heard as " + hex_byte(heard));
    }
    m.add("silence" + at, HANDSHAKE_FAILED, "no identity");
    m.add("drop" + at, HANDSHAKE_FAILED, "no identity");
}

void add_phase(RowMaker& m, const std::string& phase) {
    const std::string at = "@" + phase + ".phase";
    m.section(phase + ".phase");
    for (int i = 0; i < 3; ++i) {
        const std::string where = at + ":" + std::to_string(i);
        m.add("lose" + where, NOT_RESPONDING, "phase bytes incomplete: no erasure");
        if (i == 0) m.add("flip" + where, NOT_RESPONDING, "no phase byte: no erasure");
        else m.add("flip" + where, BAD_CRC, "check value wrong: flash CRC differs");
    }
    m.add("silence" + at, NOT_RESPONDING, "mute after the handshake");
    m.add("drop" + at, NOT_RESPONDING, "hung up after the handshake");
}

void add_erase(RowMaker& m, const std::string& phase) {
    const std::string at = "@" + phase + ".erase";
    m.section(phase + ".erase");
    // The first status byte is only shown; the second decides.
    for (uint8_t byte : {uint8_t{0xE0}, uint8_t{22}, uint8_t{0x13}})
        m.add("replace:" + hex_byte(byte) + at + ":0", OK, "first status byte is only shown");
    // The second one decides: 22 lets the image go; any other byte ends the
    // run with that byte as its status.  A 20 there is no verdict (nothing
    // was sent yet) and must never read as success, nor may a 0x00.
    const std::pair<uint8_t, int> second_bytes[] = {{27, 27}, {0xE0, 224}, {21, 21}, {0x13, 19}, {20, 32}, {0x00, 32}};
    for (const auto& [byte, exit_code] : second_bytes)
        m.add("replace:" + hex_byte(byte) + at + ":1", exit_code,
              byte == 20 ? "a 20 before any image is no success" : "second status byte decides");
    // The modem goes on to wait for an image that never comes and reports
    // its inter-gap time-out: that is the second byte the PC sees.
    m.add("omit" + at + ":0", INTER_GAP_TIMEOUT, "22 counts as the first byte, then the gap report");
    m.add("omit" + at + ":1", INTER_GAP_TIMEOUT, "the gap report is the second byte");
    m.add("omit" + at, NOT_RESPONDING, "the gap report is the first byte, no second");
    m.add("delay:1s" + at + ":0", OK, "late, within the first byte's bound");
    m.add("delay:12s" + at + ":0", NOT_RESPONDING, "after the first byte's bound");
    m.add("delay:10s" + at + ":1", OK, "late, within the second byte's bound");
    m.add("delay:125s" + at + ":1", NOT_RESPONDING, "after the second byte's bound");
    m.add("rate:19200" + at + ":0", OK, "first status byte is only shown");
    // 22 (0001 0110) at a third of the rate: d1 three times on top, 0xE0,
    // a byte the program stores as -32 and exits with as 224.
    m.add("rate:19200" + at + ":1", 224, "second status byte heard as 0xE0");
    for (int i = 0; i < 2; ++i) {
        m.add("silence" + at + ":" + std::to_string(i), NOT_RESPONDING, "mute while erasing");
        m.add("drop" + at + ":" + std::to_string(i), NOT_RESPONDING, "hung up while erasing");
    }
}

void add_stream_point(RowMaker& m, const std::string& phase, const std::vector<uint8_t>& image, int point,
                      size_t index) {
    const std::string where = "@" + phase + ".stream:" + std::to_string(index);
    m.section(phase + ".stream@" + std::to_string(point));
    m.add_any("lose" + where, damaged_stream_outcome(image, index, true, 0), "image byte lost");
    m.add_any("flip" + where, damaged_stream_outcome(image, index, false, 0x01), "image byte flipped");
    for (int report = BAD_LINE_CHECKSUM; report <= BAD_VOLTAGE; ++report)
        m.add("report:" + std::to_string(report) + where, report, "the modem's report");
    for (uint8_t byte : {uint8_t{0x41}, uint8_t{20}, uint8_t{0x00}})
        m.add("report:" + hex_byte(byte) + where, UNKNOWN_REPORT, "no report the program knows");
    m.add("send:0x41" + where, UNKNOWN_REPORT, "a stray byte mid-image");
    m.add("send:25" + where, BAD_CRC, "a report byte mid-image");
    m.add("xoff" + where, NOT_RESPONDING, "paused for good");
    m.add("xoff:2s" + where, OK, "paused, then resumed");
    m.add("xoff:12s" + where, NOT_RESPONDING, "paused past the stall bound");
    m.add("silence" + where, NOT_RESPONDING, "no verdict from a mute modem");
    m.add("drop" + where, NOT_RESPONDING, "no verdict after a hang-up");
}

void add_verdict(RowMaker& m, const std::string& phase) {
    const std::string at = "@" + phase + ".verdict";
    m.section(phase + ".verdict");
    // The verdict byte is the status; 0xC8 exits with 200, and a 0x00 must
    // not exit as success.
    const std::pair<uint8_t, int> verdicts[] = {{25, 25}, {0xC8, 200}, {21, 21}, {0x00, 32}};
    for (const auto& [byte, exit_code] : verdicts)
        m.add("replace:" + hex_byte(byte) + at, exit_code, "the verdict byte is the status");
    m.add("omit" + at, NOT_RESPONDING, "no verdict");
    m.add("delay:10s" + at, OK, "late, within the verdict bound");
    m.add("delay:16s" + at, NOT_RESPONDING, "after the verdict bound");
    // 20 (0001 0100) at a third of the rate: d0 and d1 are both 0, so 0x00.
    m.add("rate:19200" + at, UNKNOWN_REPORT, "verdict heard as 0x00");
    m.add("silence" + at, NOT_RESPONDING, "mute instead of the verdict");
    m.add("drop" + at, NOT_RESPONDING, "hung up instead of the verdict");
}

// The replay never changes the run's status: whatever the modem does to the
// command lines, the download stays a success.
void add_config(RowMaker& m) {
    m.section("config");
    m.with_config(true);
    for (int index : {0, 3, 6}) {
        const std::string where = "@config:" + std::to_string(index);
        for (const char* kind : {"lose", "flip", "report:0x41", "send:0x41", "xoff", "xoff:2s", "silence", "drop"})
            m.add(kind + where, OK, "the replay leaves the status alone");
    }
    m.with_config(false);
}

std::vector<FaultRow> make_rows() {
    std::vector<FaultRow> rows;
    RowMaker m(rows);
    for (const std::string phase : {"loader", "code"}) {
        add_wakeup(m, phase);
        add_echo(m, phase);
        add_identity(m, phase);
        add_phase(m, phase);
        add_erase(m, phase);
        const std::vector<uint8_t>& image = phase == "loader" ? bench_loader_image() : bench_code_image();
        const std::vector<size_t> points = stream_points(image.size());
        for (size_t p = 0; p < points.size(); ++p) add_stream_point(m, phase, image, static_cast<int>(p), points[p]);
        add_verdict(m, phase);
    }
    add_config(m);
    return rows;
}

}  // namespace

const char FAULT_MATRIX_CONFIG[] = "ATZ\nATI0\nAT&F\n";

std::vector<size_t> stream_points(size_t length) {
    std::vector<size_t> points;
    for (size_t k = 0; k < 10; ++k) points.push_back(length * (2 * k + 1) / 20);
    return points;
}

std::vector<int> damaged_stream_outcome(const std::vector<uint8_t>& image, size_t index, bool lost,
                                        uint8_t mask) {
    std::vector<uint8_t> stream = image;
    if (lost) stream.erase(stream.begin() + static_cast<long>(index));
    else stream[index] ^= mask;

    size_t at = 0;
    while (at < stream.size()) {
        const size_t length = RECORD_BYTES_BESIDE_DATA + stream[at];
        if (at + length > stream.size()) break;  // the modem waits for the rest
        uint8_t sum = 0;
        for (size_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + stream[at + i]);
        if (sum != 0) return {BAD_LINE_CHECKSUM};
        if (at + length > index) {
            // The damage moved the records onto bytes that still add up:
            // whatever the modem makes of them, it cannot end in success.
            return {BAD_LINE_CHECKSUM, BAD_CRC, INTER_GAP_TIMEOUT, WRITE_ERROR};
        }
        at += length;
    }
    // The stream ended inside a record: the modem waits for the rest until
    // its inter-gap time-out.
    return {INTER_GAP_TIMEOUT};
}

// One row per phase, step and kind of fault; stream faults from the
// middle of the image.
std::vector<FaultRow> sample(const std::vector<FaultRow>& rows) {
    std::vector<FaultRow> kept;
    std::vector<std::string> seen;
    for (const FaultRow& row : rows) {
        const size_t at_point = row.section.find('@');
        if (at_point != std::string::npos && row.section.substr(at_point + 1) != "5") continue;
        const std::string kind = row.fault.substr(0, row.fault.find_first_of(":@"));
        const std::string key = row.section + " " + kind;
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        seen.push_back(key);
        kept.push_back(row);
    }
    return kept;
}

const std::vector<FaultRow>& fault_matrix_rows() {
    static const std::vector<FaultRow> rows = FAULT_MATRIX_SAMPLED ? sample(make_rows()) : make_rows();
    return rows;
}

std::vector<std::string> fault_matrix_sections() {
    std::vector<std::string> sections;
    for (const FaultRow& row : fault_matrix_rows())
        if (sections.empty() || sections.back() != row.section) sections.push_back(row.section);
    return sections;
}

#include "fault_matrix.h"

#include <algorithm>
#include <cstdio>

#include "download_bench.h"
#include "devices/line.h"
#include "payload/image.h"
#include "protocol/handshake.h"
#include "base/status.h"

using namespace vantor::pc;

namespace {

constexpr uint32_t CHOSEN_RATE = 57600;  // the program's default bit rate
constexpr uint32_t ECHO_RATE = 9600;     // where the speed probe comes back

// What the modem sends at each point of a handshake and erasure.
constexpr uint8_t WAKE_UP_REPLY = 0xE4;
constexpr uint8_t SPEED_PROBE_BYTE = 0x51;
constexpr uint8_t IDENTITY[4] = {0x00, 13, 0x00, 0x00};  // country, platform, must-be-zero, spare

const int16_t OK = ST_DOWNLOAD_OK;
const int16_t HANDSHAKE_FAILED = ST_HANDSHAKE_FAILED;

int16_t status_of_byte(uint8_t byte) { return static_cast<int8_t>(byte); }

uint8_t garbled(uint8_t byte, uint32_t sent_rate, uint32_t receiver_rate) {
    bool framing_error = false;
    return line_garble(byte, sent_rate, receiver_rate, &framing_error);
}

bool is_wake_up_reply(uint8_t byte) {
    for (uint8_t reply : WAKE_UP_REPLIES)
        if (reply == byte) return true;
    return false;
}

bool is_accepted_platform(uint8_t byte) {
    for (uint16_t platform : ACCEPTED_PLATFORMS)
        if (platform == byte) return true;
    return false;
}

std::string hex_byte(uint8_t byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

// The second erase status byte decides: 22 lets the image go; any other
// byte ends the run with that byte as its status.  A 20 there is no
// verdict (nothing was sent yet) and must never read as success.
int16_t second_erase_byte(uint8_t byte) {
    if (byte == ST_ERASURE_COMPLETE) return OK;
    if (byte == ST_DOWNLOAD_OK) return ST_UNKNOWN_REPORT;
    return status_of_byte(byte);
}

// The verdict byte is the status.
int16_t verdict_byte(uint8_t byte) { return status_of_byte(byte); }

class RowMaker {
public:
    explicit RowMaker(std::vector<FaultRow>& rows) : rows_(rows) {}

    void section(std::string name) { section_ = std::move(name); }
    void add(std::string fault, int16_t expected, std::string reason) {
        add_any(std::move(fault), {expected}, std::move(reason));
    }
    void add_any(std::string fault, std::vector<int16_t> expected, std::string reason) {
        FaultRow row;
        row.section = section_;
        row.fault = std::move(fault);
        row.expected = std::move(expected);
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
    m.add("replace:0x00" + at, ST_HANDSHAKE_FAILED, "no wake-up reply");
    m.add("replace:0x51" + at, ST_HANDSHAKE_FAILED, "no wake-up reply");
    m.add("omit" + at, ST_HANDSHAKE_FAILED, "no wake-up reply");
    m.add("delay:1s" + at, OK, "late, within the handshake budget");
    m.add("delay:9s" + at, OK, "late, just within the handshake budget");
    m.add("delay:12s" + at, ST_HANDSHAKE_FAILED, "after the handshake budget");
    for (uint32_t rate : {19200u, 115200u}) {
        const uint8_t heard = garbled(WAKE_UP_REPLY, rate, CHOSEN_RATE);
        m.add("rate:" + std::to_string(rate) + at, is_wake_up_reply(heard) ? OK : HANDSHAKE_FAILED,
              "reply heard as " + hex_byte(heard));
    }
    for (int i = 0; i < 10; ++i) {
        m.add("lose" + at + ":" + std::to_string(i), ST_HANDSHAKE_FAILED, "wake-up broken");
        m.add("flip" + at + ":" + std::to_string(i), ST_HANDSHAKE_FAILED, "wake-up broken");
    }
    // Lower case letters are the same command to the modem.
    m.add("flip:0x20" + at + ":0", OK, "'a' for 'A'");
    m.add("flip:0x20" + at + ":1", OK, "'t' for 'T'");
    m.add("silence" + at, ST_HANDSHAKE_FAILED, "mute instead of replying");
    m.add("drop" + at, ST_HANDSHAKE_FAILED, "hung up instead of replying");
}

void add_echo(RowMaker& m, const std::string& phase) {
    const std::string at = "@" + phase + ".echo";
    m.section(phase + ".echo");
    m.add("replace:0x50" + at, ST_HANDSHAKE_FAILED, "wrong echo");
    m.add("replace:0xE4" + at, ST_HANDSHAKE_FAILED, "wrong echo");
    m.add("omit" + at, ST_HANDSHAKE_FAILED, "no echo");
    m.add("delay:1s" + at, OK, "late, within the handshake budget");
    m.add("delay:12s" + at, ST_HANDSHAKE_FAILED, "after the handshake budget");
    for (uint32_t rate : {19200u, 57600u}) {
        const uint8_t heard = garbled(SPEED_PROBE_BYTE, rate, ECHO_RATE);
        m.add("rate:" + std::to_string(rate) + at, heard == SPEED_PROBE_BYTE ? OK : HANDSHAKE_FAILED,
              "echo heard as " + hex_byte(heard));
    }
    m.add("lose" + at, ST_HANDSHAKE_FAILED, "probe never heard");
    m.add("flip" + at, ST_HANDSHAKE_FAILED, "probe heard wrong");
    m.add("silence" + at, ST_HANDSHAKE_FAILED, "mute instead of echoing");
    m.add("drop" + at, ST_HANDSHAKE_FAILED, "hung up instead of echoing");
}

// What an identity byte at position k (0 country, 1 platform, 2 must be
// zero, 3 spare) does to the handshake when it reads as `byte`.
int16_t identity_outcome(const std::string& phase, int k, uint8_t byte) {
    if (k == 1 && phase == "loader" && !is_accepted_platform(byte)) return ST_PLATFORM_MISMATCH;
    if (k == 2 && byte != 0) return ST_HANDSHAKE_FAILED;
    // The platform is judged once per run: the code phase finds it accepted.
    return OK;
}

void add_identity(RowMaker& m, const std::string& phase) {
    const std::string at = "@" + phase + ".identity";
    m.section(phase + ".identity");
    const uint8_t replacements[4] = {0x55, 5, 1, 0xFF};
    for (int k = 0; k < 4; ++k) {
        const std::string where = at + ":" + std::to_string(k);
        m.add("replace:" + hex_byte(replacements[k]) + where, identity_outcome(phase, k, replacements[k]),
              "identity byte " + std::to_string(k) + " reads " + hex_byte(replacements[k]));
        if (k == 1)
            m.add("replace:12" + where, OK, "another accepted platform");
        m.add("omit" + where, ST_HANDSHAKE_FAILED, "identity short of a byte");
        m.add("delay:1s" + where, OK, "late, within the handshake budget");
        m.add("delay:12s" + where, ST_HANDSHAKE_FAILED, "identity short at the budget's end");
        const uint8_t heard = garbled(IDENTITY[k], 19200, CHOSEN_RATE);
        m.add("rate:19200" + where, identity_outcome(phase, k, heard),
              "identity byte " + std::to_string(k) + " heard as " + hex_byte(heard));
    }
    m.add("silence" + at, ST_HANDSHAKE_FAILED, "no identity");
    m.add("drop" + at, ST_HANDSHAKE_FAILED, "no identity");
}

void add_phase(RowMaker& m, const std::string& phase) {
    const std::string at = "@" + phase + ".phase";
    m.section(phase + ".phase");
    for (int i = 0; i < 3; ++i) {
        const std::string where = at + ":" + std::to_string(i);
        m.add("lose" + where, ST_NOT_RESPONDING, "phase bytes incomplete: no erasure");
        if (i == 0) m.add("flip" + where, ST_NOT_RESPONDING, "no phase byte: no erasure");
        else m.add("flip" + where, ST_BAD_CRC, "check value wrong: flash CRC differs");
    }
    m.add("silence" + at, ST_NOT_RESPONDING, "mute after the handshake");
    m.add("drop" + at, ST_NOT_RESPONDING, "hung up after the handshake");
}

void add_erase(RowMaker& m, const std::string& phase) {
    const std::string at = "@" + phase + ".erase";
    m.section(phase + ".erase");
    // The first status byte is only shown; the second decides.
    for (uint8_t byte : {uint8_t{0xE0}, uint8_t{22}, uint8_t{0x13}})
        m.add("replace:" + hex_byte(byte) + at + ":0", OK, "first status byte is only shown");
    for (uint8_t byte : {uint8_t{27}, uint8_t{0xE0}, uint8_t{21}, uint8_t{0x13}, uint8_t{20}, uint8_t{0x00}})
        m.add("replace:" + hex_byte(byte) + at + ":1", second_erase_byte(byte),
              byte == 20 ? "a 20 before any image is no success" : "second status byte decides");
    // The modem goes on to wait for an image that never comes and reports
    // its inter-gap time-out: that is the second byte the PC sees.
    m.add("omit" + at + ":0", ST_INTER_GAP_TIMEOUT, "22 counts as the first byte, then the gap report");
    m.add("omit" + at + ":1", ST_INTER_GAP_TIMEOUT, "the gap report is the second byte");
    m.add("omit" + at, ST_NOT_RESPONDING, "the gap report is the first byte, no second");
    m.add("delay:1s" + at + ":0", OK, "late, within the first byte's bound");
    m.add("delay:12s" + at + ":0", ST_NOT_RESPONDING, "after the first byte's bound");
    m.add("delay:10s" + at + ":1", OK, "late, within the second byte's bound");
    m.add("delay:125s" + at + ":1", ST_NOT_RESPONDING, "after the second byte's bound");
    m.add("rate:19200" + at + ":0", OK, "first status byte is only shown");
    const uint8_t heard = garbled(ST_ERASURE_COMPLETE, 19200, CHOSEN_RATE);
    m.add("rate:19200" + at + ":1", second_erase_byte(heard), "second status byte heard as " + hex_byte(heard));
    for (int i = 0; i < 2; ++i) {
        m.add("silence" + at + ":" + std::to_string(i), ST_NOT_RESPONDING, "mute while erasing");
        m.add("drop" + at + ":" + std::to_string(i), ST_NOT_RESPONDING, "hung up while erasing");
    }
}

void add_stream_point(RowMaker& m, const std::string& phase, const std::vector<uint8_t>& image, int point,
                      size_t index) {
    const std::string where = "@" + phase + ".stream:" + std::to_string(index);
    m.section(phase + ".stream@" + std::to_string(point));
    m.add_any("lose" + where, damaged_stream_outcome(image, index, true, 0), "image byte lost");
    m.add_any("flip" + where, damaged_stream_outcome(image, index, false, 0x01), "image byte flipped");
    for (uint8_t report = ST_BAD_LINE_CHECKSUM; report <= ST_BAD_VOLTAGE; ++report)
        m.add("report:" + std::to_string(report) + where, report, "the modem's report");
    for (uint8_t byte : {uint8_t{0x41}, uint8_t{20}, uint8_t{0x00}})
        m.add("report:" + hex_byte(byte) + where, ST_UNKNOWN_REPORT, "no report the program knows");
    m.add("send:0x41" + where, ST_UNKNOWN_REPORT, "a stray byte mid-image");
    m.add("send:25" + where, ST_BAD_CRC, "a report byte mid-image");
    m.add("xoff" + where, ST_NOT_RESPONDING, "paused for good");
    m.add("xoff:2s" + where, OK, "paused, then resumed");
    m.add("xoff:12s" + where, ST_NOT_RESPONDING, "paused past the stall bound");
    m.add("silence" + where, ST_NOT_RESPONDING, "no verdict from a mute modem");
    m.add("drop" + where, ST_NOT_RESPONDING, "no verdict after a hang-up");
}

void add_verdict(RowMaker& m, const std::string& phase) {
    const std::string at = "@" + phase + ".verdict";
    m.section(phase + ".verdict");
    for (uint8_t byte : {uint8_t{25}, uint8_t{0xC8}, uint8_t{21}, uint8_t{0x00}})
        m.add("replace:" + hex_byte(byte) + at, verdict_byte(byte), "the verdict byte is the status");
    m.add("omit" + at, ST_NOT_RESPONDING, "no verdict");
    m.add("delay:10s" + at, OK, "late, within the verdict bound");
    m.add("delay:16s" + at, ST_NOT_RESPONDING, "after the verdict bound");
    const uint8_t heard = garbled(ST_DOWNLOAD_OK, 19200, CHOSEN_RATE);
    m.add("rate:19200" + at, verdict_byte(heard), "verdict heard as " + hex_byte(heard));
    m.add("silence" + at, ST_NOT_RESPONDING, "mute instead of the verdict");
    m.add("drop" + at, ST_NOT_RESPONDING, "hung up instead of the verdict");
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

std::vector<int16_t> damaged_stream_outcome(const std::vector<uint8_t>& image, size_t index, bool lost,
                                            uint8_t mask) {
    std::vector<uint8_t> stream = image;
    if (lost) stream.erase(stream.begin() + static_cast<long>(index));
    else stream[index] ^= mask;

    size_t at = 0;
    while (at < stream.size()) {
        const size_t length = RECORD_OVERHEAD + stream[at];
        if (at + length > stream.size()) break;  // the modem waits for the rest
        uint8_t sum = 0;
        for (size_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + stream[at + i]);
        if (sum != 0) return {ST_BAD_LINE_CHECKSUM};
        if (at + length > index) {
            // The damage moved the records onto bytes that still add up:
            // whatever the modem makes of them, it cannot end in success.
            return {ST_BAD_LINE_CHECKSUM, ST_BAD_CRC, ST_INTER_GAP_TIMEOUT, ST_WRITE_ERROR};
        }
        at += length;
    }
    // The stream ended inside a record: the modem waits for the rest until
    // its inter-gap time-out.
    return {ST_INTER_GAP_TIMEOUT};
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

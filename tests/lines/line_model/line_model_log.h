// The line model's byte log, read back: one line per byte,
//   T <start ns> <end ns> <byte hex>     towards the modem, its time on the wire
//   R <sent ns> <host ns> <byte hex>     from the modem: when the modem sent it,
//                                        when the host could read it (0: never)
//   L <start ns> <woke ns> 00            the host ran the relay late: the wire
//                                        idled from a byte's start until then
// on CLOCK_MONOTONIC, in the order the model decided them.
//
// What the benchmark and the tests want of it: how many bytes reached the
// modem after each of its XOFFs while an image streamed, that is after the
// PC had sent more than a handshake's worth, counted until the XON that
// ended that pause.
#ifndef VANTOR_TESTS_LINES_LINE_MODEL_LOG_H
#define VANTOR_TESTS_LINES_LINE_MODEL_LOG_H

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace line_model {

// The handshake sends fewer bytes than this before the first image.
constexpr uint64_t HANDSHAKE_BYTES = 512;

struct LoggedByte {
    char direction = 'T';
    uint64_t first = 0;   // T: start on the wire; R: sent by the modem
    uint64_t second = 0;  // T: end on the wire; R: readable by the host
    uint8_t byte = 0;
};

inline std::vector<LoggedByte> read_log(const std::string& path) {
    std::vector<LoggedByte> bytes;
    std::ifstream in(path);
    LoggedByte b;
    unsigned value = 0;
    while (in >> b.direction >> b.first >> b.second >> std::hex >> value >> std::dec) {
        b.byte = static_cast<uint8_t>(value);
        bytes.push_back(b);
    }
    return bytes;
}

// For each XOFF of the modem after the handshake: the bytes towards the
// modem whose stop bit ended after the XOFF was sent and before the next
// XON was.
inline std::vector<uint64_t> bytes_after_each_xoff(const std::vector<LoggedByte>& log) {
    std::vector<uint64_t> ends;  // stop bits towards the modem, in order
    struct Pause {
        uint64_t from, to;
    };
    std::vector<Pause> pauses;
    bool paused = false;
    for (const LoggedByte& b : log) {
        if (b.direction == 'T') ends.push_back(b.second);
        if (b.direction != 'R') continue;
        if (b.byte == 0x13 && !paused && ends.size() > HANDSHAKE_BYTES) {
            pauses.push_back({b.first, UINT64_MAX});
            paused = true;
        } else if (b.byte == 0x11 && paused) {
            pauses.back().to = b.first;
            paused = false;
        }
    }
    std::sort(ends.begin(), ends.end());
    std::vector<uint64_t> counts;
    for (const Pause& p : pauses) {
        const auto from = std::upper_bound(ends.begin(), ends.end(), p.from);
        const auto to = std::upper_bound(ends.begin(), ends.end(), p.to);
        counts.push_back(static_cast<uint64_t>(to - from));
    }
    return counts;
}

}  // namespace line_model

#endif

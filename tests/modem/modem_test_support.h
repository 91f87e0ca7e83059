// Helpers shared by the modem's tests: the carried images as byte
// streams, small record streams of our own, and the host side of a
// handshake, played against a ScriptedLine.
#ifndef VANTOR_TESTS_MODEM_MODEM_TEST_SUPPORT_H
#define VANTOR_TESTS_MODEM_MODEM_TEST_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "scripted_line.h"

constexpr uint32_t PROBE_RATE = 19200;
constexpr uint32_t ECHO_RATE = 9600;

// The carried images exactly as the program sends them.
std::vector<uint8_t> loader_stream();
std::vector<uint8_t> code_stream();

// One record, checksum included.
std::vector<uint8_t> record(uint8_t type, uint16_t address, const std::vector<uint8_t>& data);
std::vector<uint8_t> with_checksum_broken(std::vector<uint8_t> record_bytes);
// A small loader-phase image: a segment record, `data_records` records of
// 16 bytes at segment 0xC000, and the end record.
std::vector<uint8_t> small_image(unsigned data_records, uint16_t segment = 0xC000);
// The check value the modem will compute for a loader-phase stream (the
// upper region as the stream leaves it, starting from an erased flash).
uint16_t loader_phase_check_value(const std::vector<uint8_t>& stream);

// The host side of the handshake up to and including the two erase bytes.
// Returns what went wrong, or "" when the modem answered as it should.
struct HandshakeResult {
    std::string problem;
    std::vector<SentByte> reply_and_before;  // everything up to the wake-up reply
    std::vector<SentByte> echo;              // what came at the echo step
    std::vector<SentByte> identity;
    std::vector<SentByte> erase;
};
HandshakeResult run_handshake(ScriptedLine& line, uint32_t rate, uint8_t phase_byte, uint16_t check);

// Streams an image with flow control and runs until the verdict (or a
// report) has come, up to `limit`.  Returns the bytes the modem sent that
// were not XON/XOFF.
std::vector<uint8_t> stream_image(ScriptedLine& line, const std::vector<uint8_t>& image, uint32_t rate,
                                  ModemTime limit = 200 * MODEM_NS_PER_S);

// Fast settings for tests that need not wait realistic times.
extern const char* const QUICK;

#endif

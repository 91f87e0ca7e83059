#include "modem_test_support.h"

#include <array>

#include "carried_images.h"
#include "payload/image.h"
#include "modem_flash.h"

using namespace vantor::modem;

const char* const QUICK = "erase-time=50ms,crc-time=20ms,loader-restart=100ms,firmware-restart=100ms";

std::vector<uint8_t> loader_stream() { return carried_loader_image(); }

std::vector<uint8_t> code_stream() { return carried_code_image(); }

std::vector<uint8_t> record(uint8_t type, uint16_t address, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> bytes;
    bytes.reserve(data.size() + 5);
    bytes.push_back(static_cast<uint8_t>(data.size()));
    bytes.push_back(static_cast<uint8_t>(address >> 8));
    bytes.push_back(static_cast<uint8_t>(address & 0xFF));
    bytes.push_back(type);
    for (uint8_t b : data) bytes.push_back(b);
    uint8_t sum = 0;
    for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
    bytes.push_back(static_cast<uint8_t>(-sum));
    return bytes;
}

std::vector<uint8_t> with_checksum_broken(std::vector<uint8_t> record_bytes) {
    record_bytes.back() ^= 0x5A;
    return record_bytes;
}

std::vector<uint8_t> small_image(unsigned data_records, uint16_t segment) {
    std::vector<uint8_t> image = record(0x02, 0, {static_cast<uint8_t>(segment >> 8), static_cast<uint8_t>(segment)});
    for (unsigned r = 0; r < data_records; ++r) {
        std::vector<uint8_t> data;
        for (unsigned i = 0; i < 16; ++i) data.push_back(static_cast<uint8_t>(r * 7 + i * 13 + 1));
        std::vector<uint8_t> rec = record(0x00, static_cast<uint16_t>(r * 16), data);
        image.insert(image.end(), rec.begin(), rec.end());
    }
    std::vector<uint8_t> end = record(0x01, 0, {});
    image.insert(image.end(), end.begin(), end.end());
    return image;
}

namespace {

// CRC-16/MCRF4XX the table-driven way, so that the modem's bit-serial CRC
// is checked against a second method, not against itself.
uint16_t crc16_by_table(const uint8_t* bytes, size_t count) {
    static const std::array<uint16_t, 256> table = [] {
        std::array<uint16_t, 256> t{};
        for (unsigned n = 0; n < 256; ++n) {
            uint16_t c = static_cast<uint16_t>(n);
            for (int bit = 0; bit < 8; ++bit) {
                c = static_cast<uint16_t>((c & 1) ? (c >> 1) ^ 0x8408 : c >> 1);
            }
            t[n] = c;
        }
        return t;
    }();
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < count; ++i) {
        crc = static_cast<uint16_t>((crc >> 8) ^ table[(crc ^ bytes[i]) & 0xFF]);
    }
    return crc;
}

}  // namespace

uint16_t loader_phase_check_value(const std::vector<uint8_t>& stream) {
    // Lay the records into an erased flash the simple way, independently
    // of the modem's parser.
    ModemFlash flash;
    for (const auto& [address, value] : record_placement(stream)) flash.program(address, value);
    return crc16_by_table(&flash.bytes()[FLASH_UPPER_FIRST - FLASH_FIRST],
                          FLASH_UPPER_LAST - FLASH_UPPER_FIRST + 1);
}

HandshakeResult run_handshake(ScriptedLine& line, uint32_t rate, uint8_t phase_byte, uint16_t check) {
    HandshakeResult result;
    size_t start = line.sent().size();
    line.send_wake_up(rate);
    // The reply: the first byte that is one of the four replies.
    bool replied = false;
    for (int guard = 0; guard < 64 && !replied; ++guard) {
        if (!line.run_until_sent(1, 2 * MODEM_NS_PER_S)) break;
        uint8_t b = line.sent().back().byte;
        replied = b == 0x3F || b == 0xE3 || b == 0xE4 || b == 0xE5;
    }
    result.reply_and_before.assign(line.sent().begin() + static_cast<long>(start), line.sent().end());
    if (!replied) {
        result.problem = "no wake-up reply";
        return result;
    }
    // The program switches to the probe rate once it has the reply.
    line.send({0x51}, PROBE_RATE);
    size_t at_probe = line.sent().size();
    if (!line.run_until_sent(1, 3 * MODEM_NS_PER_S)) {
        result.problem = "no echo";
        return result;
    }
    result.echo.assign(line.sent().begin() + static_cast<long>(at_probe), line.sent().end());
    size_t at_identity = line.sent().size();
    if (!line.run_until_sent(4, 3 * MODEM_NS_PER_S)) {
        result.identity.assign(line.sent().begin() + static_cast<long>(at_identity), line.sent().end());
        result.problem = "identity incomplete";
        return result;
    }
    result.identity.assign(line.sent().begin() + static_cast<long>(at_identity), line.sent().end());
    line.send({phase_byte, static_cast<uint8_t>(check >> 8), static_cast<uint8_t>(check & 0xFF)}, rate);
    size_t at_erase = line.sent().size();
    bool erased = line.run_until_sent(2, 60 * MODEM_NS_PER_S);
    result.erase.assign(line.sent().begin() + static_cast<long>(at_erase), line.sent().end());
    if (!erased) result.problem = "erase bytes incomplete";
    return result;
}

std::vector<uint8_t> stream_image(ScriptedLine& line, const std::vector<uint8_t>& image, uint32_t rate,
                                  ModemTime limit) {
    line.set_flow_control(true, true);
    line.send(image, rate);
    ModemTime end = line.now() + limit;
    std::vector<uint8_t> answers;
    while (line.now() < end) {
        size_t before = line.sent().size();
        if (!line.run_until_sent(1, end - line.now(), before)) break;
        uint8_t b = line.sent().back().byte;
        if (b == 0x11 || b == 0x13) continue;
        answers.push_back(b);
        break;
    }
    line.set_flow_control(false);
    return answers;
}

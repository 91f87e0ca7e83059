// Assembles the binary records of an image stream, one byte at a time.
//
// A record is count, address (high byte first), type, `count` data bytes
// and a checksum that makes all of its bytes add up to 0 modulo 256, the
// Intel HEX layout held as raw bytes.  The parser only frames and checks
// records; what a record means is the receiver's business.
#ifndef VANTOR_MODEM_RECORD_PARSER_H
#define VANTOR_MODEM_RECORD_PARSER_H

#include <array>
#include <cstdint>

namespace vantor::modem {

struct ParsedRecord {
    uint8_t count = 0;
    uint16_t address = 0;
    uint8_t type = 0;
    std::array<uint8_t, 255> data{};
    uint8_t checksum = 0;
    bool checksum_ok = false;
};

class RecordParser {
public:
    enum class Result { NeedMore, Record };

    // Takes the next byte; on Record, record() holds the finished record
    // until the next call.
    Result feed(uint8_t byte);
    const ParsedRecord& record() const { return record_; }
    // True between records, i.e. no record is half received.
    bool at_record_start() const { return field_ == Field::Count; }
    void reset() { field_ = Field::Count; }

private:
    enum class Field { Count, AddressHigh, AddressLow, Type, Data, Checksum };
    Field field_ = Field::Count;
    ParsedRecord record_;
    uint8_t sum_ = 0;
    uint16_t data_taken_ = 0;
};

}  // namespace vantor::modem

#endif

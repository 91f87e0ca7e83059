// One record of the Intel HEX layout, held as values: the checksum is not
// stored but computed whenever the record is written out, so a record built
// here can never carry a wrong one.
#ifndef VANTOR_FW_RECORD_H
#define VANTOR_FW_RECORD_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vantor::fw {

enum RecordType : uint8_t {
    RECORD_DATA = 0x00,
    RECORD_END_OF_FILE = 0x01,
    RECORD_EXTENDED_SEGMENT = 0x02,
    RECORD_START_SEGMENT = 0x03,
    RECORD_EXTENDED_LINEAR = 0x04,
    RECORD_START_LINEAR = 0x05,
};

// Count, two address bytes, type and checksum.
inline constexpr size_t RECORD_OVERHEAD = 5;
inline constexpr size_t RECORD_MAX_DATA = 255;

struct Record {
    uint8_t type = RECORD_DATA;
    uint16_t address = 0;
    std::vector<uint8_t> data;

    size_t encoded_size() const { return data.size() + RECORD_OVERHEAD; }
    bool operator==(const Record&) const = default;
};

Record data_record(uint16_t address, std::span<const uint8_t> data);
Record segment_record(uint16_t segment);
Record start_segment_record(uint16_t code_segment, uint16_t instruction_pointer);
Record end_record();

// The 16-bit value a type 02/03/04 record carries in its first two data
// bytes, big-endian.
uint16_t record_word(const Record& record, size_t index = 0);

// Two's complement of the low 8 bits of the sum of every other byte.
uint8_t record_checksum(const Record& record);

// The record as stored in the images: count, address high, address low,
// type, data, checksum.
void append_record_bytes(const Record& record, std::vector<uint8_t>& out);
std::vector<uint8_t> encode_records(std::span<const Record> records);

// Whether a record of a known type has the shape its type demands; returns
// what is wrong, or nothing.  Types above 05 are reported as unknown.
std::optional<std::string> record_shape_problem(const Record& record);

const char* record_type_name(uint8_t type);

}  // namespace vantor::fw

#endif

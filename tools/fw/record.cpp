#include "fw/record.h"

#include "fw/fw_error.h"

namespace vantor::fw {

Record data_record(uint16_t address, std::span<const uint8_t> data) {
    return Record{RECORD_DATA, address, std::vector<uint8_t>(data.begin(), data.end())};
}

Record segment_record(uint16_t segment) {
    return Record{RECORD_EXTENDED_SEGMENT, 0, {uint8_t(segment >> 8), uint8_t(segment)}};
}

Record start_segment_record(uint16_t code_segment, uint16_t instruction_pointer) {
    return Record{RECORD_START_SEGMENT,
                  0,
                  {uint8_t(code_segment >> 8), uint8_t(code_segment), uint8_t(instruction_pointer >> 8),
                   uint8_t(instruction_pointer)}};
}

Record end_record() { return Record{RECORD_END_OF_FILE, 0, {}}; }

uint16_t record_word(const Record& record, size_t index) {
    return uint16_t(record.data.at(index) << 8 | record.data.at(index + 1));
}

uint8_t record_checksum(const Record& record) {
    unsigned sum = unsigned(record.data.size()) + (record.address >> 8) + (record.address & 0xFF) + record.type;
    for (uint8_t byte : record.data) sum += byte;
    return uint8_t(-sum);
}

void append_record_bytes(const Record& record, std::vector<uint8_t>& out) {
    out.push_back(uint8_t(record.data.size()));
    out.push_back(uint8_t(record.address >> 8));
    out.push_back(uint8_t(record.address));
    out.push_back(record.type);
    out.insert(out.end(), record.data.begin(), record.data.end());
    out.push_back(record_checksum(record));
}

std::vector<uint8_t> encode_records(std::span<const Record> records) {
    std::vector<uint8_t> out;
    for (const Record& record : records) append_record_bytes(record, out);
    return out;
}

std::optional<std::string> record_shape_problem(const Record& record) {
    auto must_hold = [&](size_t count) -> std::optional<std::string> {
        if (record.data.size() == count) return std::nullopt;
        return "a type " + hex(record.type, 2).substr(2) + " record (" + record_type_name(record.type) + ") holds " +
               std::to_string(count) + " data bytes, this one holds " + std::to_string(record.data.size());
    };
    switch (record.type) {
    case RECORD_DATA: return std::nullopt;
    case RECORD_END_OF_FILE: return must_hold(0);
    case RECORD_EXTENDED_SEGMENT:
    case RECORD_EXTENDED_LINEAR: return must_hold(2);
    case RECORD_START_SEGMENT:
    case RECORD_START_LINEAR: return must_hold(4);
    default: return "unknown record type " + hex(record.type, 2);
    }
}

const char* record_type_name(uint8_t type) {
    switch (type) {
    case RECORD_DATA: return "data";
    case RECORD_END_OF_FILE: return "end-of-file";
    case RECORD_EXTENDED_SEGMENT: return "extended segment address";
    case RECORD_START_SEGMENT: return "start segment address";
    case RECORD_EXTENDED_LINEAR: return "extended linear address";
    case RECORD_START_LINEAR: return "start linear address";
    default: return "unknown";
    }
}

}  // namespace vantor::fw

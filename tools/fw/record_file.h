// A firmware file read as a list of records, each remembering where in the
// file it came from so that later checks can point the user at it.
//
// Two forms are read: Intel HEX text (":LLAAAATT...CC" lines) and the raw
// record stream that the program carries (the same records as bytes, no
// colon, no digits, no line ends).  Both readers check each record's
// syntax, checksum and type, and that the file closes with exactly one
// end-of-file record with nothing after it.
#ifndef VANTOR_FW_RECORD_FILE_H
#define VANTOR_FW_RECORD_FILE_H

#include "fw/record.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::fw {

enum class RecordFormat { automatic, hex_text, raw_stream };

struct SourcedRecord {
    Record record;
    // Line number (HEX text, from 1) or byte offset of the record's first
    // byte (raw stream).
    uint32_t position = 0;
};

struct RecordFile {
    std::string name;
    RecordFormat format = RecordFormat::hex_text;
    std::vector<SourcedRecord> records;

    // "name:12" for a line, "name: record at byte 0x0001F4" for a stream.
    std::string where(const SourcedRecord& record) const;
    std::string where_position(uint32_t position) const;
};

RecordFile parse_hex_text(std::string_view text, const std::string& name);
RecordFile parse_raw_stream(std::span<const uint8_t> bytes, const std::string& name);

// Reads a file; `automatic` takes it as HEX text when its first byte that
// is not white space is ':', as a raw stream otherwise.
RecordFile read_record_file(const std::string& path, RecordFormat format = RecordFormat::automatic);
RecordFile parse_record_bytes(std::span<const uint8_t> bytes, const std::string& name,
                              RecordFormat format = RecordFormat::automatic);

// HEX text of the records, one per line, upper-case digits, "\n" line ends.
std::string write_hex_text(std::span<const Record> records);
std::vector<Record> plain_records(const RecordFile& file);

// Whole-file helpers for the command line.
std::vector<uint8_t> read_file_bytes(const std::string& path);
// Writes through a temporary file and a rename, so that a reader never
// sees half a file.
void write_file_bytes(const std::string& path, std::span<const uint8_t> bytes);
void write_file_text(const std::string& path, std::string_view text);

}  // namespace vantor::fw

#endif

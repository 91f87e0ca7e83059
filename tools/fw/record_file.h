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

// The largest firmware file read.  Even with one data byte per Intel HEX
// record and CR LF line ends, the whole 512 KiB flash takes under 8 MiB of
// text; anything larger is not a firmware (or never ends, as /dev/zero).
constexpr size_t FIRMWARE_FILE_LIMIT = 16 * 1024 * 1024;

// The largest program read back for the firmware it carries: a debugging
// or sanitizer build of vantor runs to tens of MiB, but nothing sane to a
// quarter of a GiB.
constexpr size_t PROGRAM_FILE_LIMIT = 256 * 1024 * 1024;

// Reads a whole file, refusing one larger than `limit` (FIRMWARE_FILE_LIMIT
// for a firmware file, PROGRAM_FILE_LIMIT for a built program).
std::vector<uint8_t> read_file_bytes(const std::string& path, size_t limit = FIRMWARE_FILE_LIMIT);

}  // namespace vantor::fw

#endif

#include "fw/record_file.h"

#include "fw/fw_error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace vantor::fw {

std::string RecordFile::where_position(uint32_t position) const {
    if (format == RecordFormat::raw_stream) return name + ": record at byte " + hex(position, 6);
    return name + ":" + std::to_string(position);
}

std::string RecordFile::where(const SourcedRecord& record) const { return where_position(record.position); }

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// Checks that every record keeps to its type's shape and that the file
// closes with one end-of-file record and nothing after it.
void check_record_sequence(const RecordFile& file) {
    if (file.records.empty()) throw FirmwareError(file.name + ": no records");
    for (size_t i = 0; i < file.records.size(); ++i) {
        const SourcedRecord& r = file.records[i];
        if (auto problem = record_shape_problem(r.record)) throw FirmwareError(file.where(r) + ": " + *problem);
        if (r.record.type == RECORD_END_OF_FILE && i + 1 != file.records.size())
            throw FirmwareError(file.where(file.records[i + 1]) + ": record after the end-of-file record (" +
                                file.where(r) + ")");
    }
    if (file.records.back().record.type != RECORD_END_OF_FILE)
        throw FirmwareError(file.name + ": missing end-of-file record (type 01) after " +
                            file.where(file.records.back()));
}

// A record from its bytes (count, address, type, data, checksum), checked
// for length and checksum.
Record decode_record(std::span<const uint8_t> bytes, const std::string& where) {
    size_t count = bytes[0];
    if (bytes.size() != count + RECORD_OVERHEAD)
        throw FirmwareError(where + ": record has " + std::to_string(bytes.size()) + " bytes, its count " +
                            hex(count, 2) + " asks for " + std::to_string(count + RECORD_OVERHEAD));
    Record record;
    record.address = uint16_t(bytes[1] << 8 | bytes[2]);
    record.type = bytes[3];
    record.data.assign(bytes.begin() + 4, bytes.begin() + 4 + count);
    uint8_t stored = bytes[4 + count];
    uint8_t expected = record_checksum(record);
    if (stored != expected)
        throw FirmwareError(where + ": wrong record checksum " + hex(stored, 2) + ", the bytes give " +
                            hex(expected, 2));
    return record;
}

}  // namespace

RecordFile parse_hex_text(std::string_view text, const std::string& name) {
    RecordFile file{name, RecordFormat::hex_text, {}};
    uint32_t line_number = 0;
    bool ended = false;
    uint32_t end_line = 0;
    while (!text.empty()) {
        ++line_number;
        size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        line = trim(line);
        if (line.empty()) continue;
        std::string where = file.where_position(line_number);
        if (ended)
            throw FirmwareError(where + ": record after the end-of-file record (" +
                                file.where_position(end_line) + ")");
        if (line.front() != ':')
            throw FirmwareError(where + ": a record starts with ':', this line with '" + std::string(1, line.front()) +
                                "'");
        line.remove_prefix(1);
        if (line.size() % 2 != 0) throw FirmwareError(where + ": odd number of hex digits");
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i < line.size(); i += 2) {
            int high = hex_digit(line[i]), low = hex_digit(line[i + 1]);
            if (high < 0 || low < 0) {
                char bad = high < 0 ? line[i] : line[i + 1];
                throw FirmwareError(where + ": '" + std::string(1, bad) + "' is not a hex digit (column " +
                                    std::to_string(i + (high < 0 ? 2 : 3)) + ")");
            }
            bytes.push_back(uint8_t(high << 4 | low));
        }
        if (bytes.size() < RECORD_OVERHEAD)
            throw FirmwareError(where + ": record too short (" + std::to_string(bytes.size()) +
                                " bytes, at least 5 needed)");
        Record record = decode_record(bytes, where);
        if (record.type == RECORD_END_OF_FILE) {
            ended = true;
            end_line = line_number;
        }
        file.records.push_back({std::move(record), line_number});
    }
    check_record_sequence(file);
    return file;
}

RecordFile parse_raw_stream(std::span<const uint8_t> bytes, const std::string& name) {
    RecordFile file{name, RecordFormat::raw_stream, {}};
    size_t offset = 0;
    while (offset < bytes.size()) {
        std::string where = file.where_position(uint32_t(offset));
        size_t size = size_t(bytes[offset]) + RECORD_OVERHEAD;
        if (offset + size > bytes.size())
            throw FirmwareError(where + ": record of " + std::to_string(size) + " bytes runs past the end of the file (" +
                                std::to_string(bytes.size() - offset) + " bytes left)");
        Record record = decode_record(bytes.subspan(offset, size), where);
        bool is_end = record.type == RECORD_END_OF_FILE;
        file.records.push_back({std::move(record), uint32_t(offset)});
        offset += size;
        if (is_end && offset < bytes.size())
            throw FirmwareError(file.where_position(uint32_t(offset)) + ": " + std::to_string(bytes.size() - offset) +
                                (bytes.size() - offset == 1 ? " byte" : " bytes") + " after the end-of-file record (" +
                                where + ")");
    }
    check_record_sequence(file);
    return file;
}

RecordFile parse_record_bytes(std::span<const uint8_t> bytes, const std::string& name, RecordFormat format) {
    if (format == RecordFormat::automatic) {
        format = RecordFormat::raw_stream;
        for (uint8_t byte : bytes) {
            if (is_blank(char(byte))) continue;
            if (byte == ':') format = RecordFormat::hex_text;
            break;
        }
    }
    if (bytes.empty()) throw FirmwareError(name + ": the file is empty");
    if (format == RecordFormat::hex_text)
        return parse_hex_text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), name);
    return parse_raw_stream(bytes, name);
}

RecordFile read_record_file(const std::string& path, RecordFormat format) {
    return parse_record_bytes(read_file_bytes(path), path, format);
}

std::string write_hex_text(std::span<const Record> records) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    std::vector<uint8_t> bytes;
    for (const Record& record : records) {
        bytes.clear();
        append_record_bytes(record, bytes);
        text += ':';
        for (uint8_t byte : bytes) {
            text += digits[byte >> 4];
            text += digits[byte & 15];
        }
        text += '\n';
    }
    return text;
}

std::vector<Record> plain_records(const RecordFile& file) {
    std::vector<Record> records;
    records.reserve(file.records.size());
    for (const SourcedRecord& r : file.records) records.push_back(r.record);
    return records;
}

std::vector<uint8_t> read_file_bytes(const std::string& path, size_t limit) {
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) throw FirmwareError(path + ": is a directory, not a file");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw FirmwareError(path + ": cannot open: " + std::strerror(errno));
    // Read in pieces up to the limit, so an endless input (/dev/zero, a
    // FIFO that never closes) is refused instead of filling the memory.
    std::vector<uint8_t> bytes;
    constexpr size_t PIECE = 64 * 1024;
    while (in) {
        size_t had = bytes.size();
        bytes.resize(had + PIECE);
        in.read(reinterpret_cast<char*>(bytes.data() + had), std::streamsize(PIECE));
        bytes.resize(had + size_t(in.gcount()));
        if (bytes.size() > limit) {
            const std::string why = limit == FIRMWARE_FILE_LIMIT
                                        ? "no firmware for the modem's 512 KiB flash is that large"
                                        : "no built program is that large";
            throw FirmwareError(path + ": larger than " + std::to_string(limit / (1024 * 1024)) + " MiB; " + why);
        }
    }
    if (in.bad()) throw FirmwareError(path + ": read error");
    return bytes;
}

}  // namespace vantor::fw

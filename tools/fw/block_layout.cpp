#include "fw/block_layout.h"

#include "fw/fw_error.h"

#include <algorithm>
#include <limits>

namespace vantor::fw {

std::vector<Record> ImageLayout::records() const {
    std::vector<Record> all;
    for (const auto& block : blocks) all.insert(all.end(), block.begin(), block.end());
    return all;
}

std::vector<uint8_t> ImageLayout::bytes() const {
    std::vector<uint8_t> out;
    for (const auto& block : blocks)
        for (const Record& record : block) append_record_bytes(record, out);
    return out;
}

std::vector<std::vector<uint8_t>> ImageLayout::block_bytes() const {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& block : blocks) out.push_back(encode_records(block));
    return out;
}

size_t ImageLayout::byte_count() const {
    size_t total = 0;
    for (const auto& block : blocks)
        for (const Record& record : block) total += record.encoded_size();
    return total;
}

namespace {

// Builds blocks record by record, opening a new block whenever the next
// record (with the segment record it needs) would not fit.
class BlockBuilder {
public:
    explicit BlockBuilder(size_t block_length) : limit_(block_length) {}

    // Adds the data record for `bytes` at linear `address`; `follows_on`
    // says the previous record ended right before `address`.
    void add_data(uint32_t address, std::span<const uint8_t> bytes, bool follows_on) {
        bool needs_segment = !open_ || !follows_on || address + bytes.size() > segment_base_ + 0x10000;
        size_t cost = bytes.size() + RECORD_OVERHEAD + (needs_segment ? segment_record(0).encoded_size() : 0);
        if (open_ && length_ + cost > limit_) {
            open_ = false;
            needs_segment = true;
        }
        if (!open_) open_block();
        if (needs_segment) add_segment(uint16_t(address >> 4));
        add(data_record(uint16_t(address - segment_base_), bytes));
    }

    // Closes the image with the start address record (when there is one)
    // and the end record, in a block of their own if the last is full.
    void finish(const std::optional<StartAddress>& start) {
        std::vector<Record> tail;
        if (start) tail.push_back(start_segment_record(start->code_segment, start->instruction_pointer));
        tail.push_back(end_record());
        size_t cost = 0;
        for (const Record& r : tail) cost += r.encoded_size();
        if (length_ + cost > limit_) {
            open_block();
            add_segment(uint16_t(segment_base_ >> 4));
        }
        for (Record& r : tail) add(std::move(r));
    }

    ImageLayout take() { return std::move(layout_); }

private:
    void open_block() {
        layout_.blocks.emplace_back();
        length_ = 0;
        open_ = true;
    }
    void add_segment(uint16_t segment) {
        segment_base_ = uint32_t(segment) << 4;
        add(segment_record(segment));
    }
    void add(Record record) {
        length_ += record.encoded_size();
        layout_.blocks.back().push_back(std::move(record));
    }

    size_t limit_;
    ImageLayout layout_;
    bool open_ = false;
    size_t length_ = 0;
    uint32_t segment_base_ = 0;
};

ImageLayout lay_out(const FirmwareContent& content, size_t block_length) {
    std::vector<AddressRange> ranges = content.ranges();
    if (ranges.empty()) throw FirmwareError("no data records: nothing to write into the flash");
    BlockBuilder builder(block_length);
    std::vector<uint8_t> chunk;
    for (const AddressRange& range : ranges) {
        uint32_t end = range.first + range.length;
        for (uint32_t address = range.first; address < end;) {
            // Up to the next multiple of 16, so records after the first of
            // a run sit on 16-byte boundaries.
            uint32_t stop = std::min(end, (address | (DATA_RECORD_BYTES - 1)) + 1);
            chunk.clear();
            for (uint32_t a = address; a < stop; ++a) chunk.push_back(content.at(a));
            builder.add_data(address, chunk, address != range.first);
            address = stop;
        }
    }
    builder.finish(content.start);
    return builder.take();
}

}  // namespace

ImageLayout lay_out_blocks(const FirmwareContent& content, uint32_t block_length) {
    if (block_length < BLOCK_LENGTH_SMALLEST || block_length > BLOCK_LENGTH_LIMIT)
        throw FirmwareError("block length " + std::to_string(block_length) + " is outside " +
                            std::to_string(BLOCK_LENGTH_SMALLEST) + " to " + std::to_string(BLOCK_LENGTH_LIMIT));
    return lay_out(content, block_length);
}

ImageLayout lay_out_single_block(const FirmwareContent& content, const std::string& what) {
    ImageLayout layout = lay_out(content, std::numeric_limits<size_t>::max());
    size_t length = layout.byte_count();
    if (length > BLOCK_LENGTH_LIMIT)
        throw FirmwareError(what + " takes " + grouped(length) +
                            " bytes as records; it is carried as one block, which holds at most " +
                            grouped(BLOCK_LENGTH_LIMIT));
    return layout;
}

}  // namespace vantor::fw

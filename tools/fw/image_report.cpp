#include "fw/image_report.h"

#include "fw/fw_error.h"

#include <array>
#include <cstdio>
#include <map>

namespace vantor::fw {

namespace {

// Lowest and highest linear address that a block's data records reach.
std::pair<uint32_t, uint32_t> block_data_span(const std::vector<Record>& block) {
    uint32_t base = 0, low = UINT32_MAX, high = 0;
    for (const Record& record : block) {
        if (record.type == RECORD_EXTENDED_SEGMENT) base = uint32_t(record_word(record)) << 4;
        if (record.type != RECORD_DATA || record.data.empty()) continue;
        low = std::min(low, base + record.address);
        high = std::max(high, base + record.address + uint32_t(record.data.size()) - 1);
    }
    return {low, high};
}

const char* phase_name(ImagePhase phase) { return phase == ImagePhase::loader ? "Loader" : "Code"; }

}  // namespace

std::string block_summary(const PackedImage& image, size_t block) {
    const auto& records = image.layout.blocks.at(block);
    std::string text = grouped(records.size()) + " records, " + grouped(image.blocks.at(block).size()) + " bytes";
    auto [low, high] = block_data_span(records);
    if (low <= high) text += ", data " + hex(low, 5) + " to " + hex(high, 5);
    return text;
}

std::string describe_image(const PackedImage& image) {
    bool is_loader = image.phase == ImagePhase::loader;
    std::string out = std::string(phase_name(image.phase)) + " image from " + image.source + "\n";

    std::map<uint8_t, size_t> by_type;
    for (const auto& block : image.layout.blocks)
        for (const Record& record : block) ++by_type[record.type];
    out += "  records: " + grouped(image.record_count()) + ", " + grouped(image.byte_count()) + " bytes\n";
    for (auto [type, count] : by_type)
        out += "    type " + hex(type, 2).substr(2) + " " + record_type_name(type) + ": " + grouped(count) + "\n";

    out += "  blocks: " + grouped(image.blocks.size()) + "\n";
    for (size_t i = 0; i < image.blocks.size(); ++i) {
        const Record& first = image.layout.blocks[i].front();
        out += "    " + std::to_string(is_loader ? i : i + 1) + ": " + block_summary(image, i) + ", first segment " +
               hex(record_word(first), 4) + "\n";
    }

    out += "  data: " + grouped(image.content.byte_count()) + " bytes at\n";
    for (const AddressRange& range : image.content.ranges())
        out += "    " + hex(range.first, 5) + " to " + hex(range.last(), 5) + " (" + grouped(range.length) +
               " bytes)\n";

    if (image.content.start) {
        char text[32];
        std::snprintf(text, sizeof text, "%04X:%04X", image.content.start->code_segment,
                      image.content.start->instruction_pointer);
        out += std::string("  start address: ") + text + "\n";
    } else {
        out += "  start address: none\n";
    }
    out += "  check words at 0xF7FFC to 0xF7FFF:";
    for (uint32_t a = LOWER_CHECK_WORD; a < LOWER_CHECK_WORD + 4; ++a) {
        // Appended piece by piece: GCC 12 takes " " + a temporary string
        // for an overlapping copy (-Wrestrict).
        out += ' ';
        out += image.content.has(a) ? hex(image.content.at(a), 2).substr(2) : std::string("--");
    }
    out += " (the modem stores its own check words there)\n";

    out += std::string("  image CRC: ") + hex(image.image_crc, 4) +
           (is_loader ? " (EXPECTED_LOADER_CRC)\n" : " (EXPECTED_IMAGE_CRC)\n");
    out += std::string("  flash check value: ") + hex(image.flash_check, 4) +
           (is_loader ? " (LOADER_FLASH_CHECK)\n" : " (CODE_FLASH_CHECK)\n");
    return out;
}

}  // namespace vantor::fw

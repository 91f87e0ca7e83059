// vantor-fw pack over any input file.  The first byte chooses the image
// (loader or code) and how the file is to be read (by its look, as Intel
// HEX text, or as a raw record stream); the rest is the file.
//
// Garbage must meet a clean refusal (the firmware error, with a message
// that says what is wrong), never a crash, a hang or another exception.  A
// file that is taken must pack into images that read back, as carried
// bytes, to the same content, and whose source for the program can be
// written.
#include <cstdint>
#include <span>
#include <string>

#include "fuzz_check.h"
#include "fw/fw_error.h"
#include "fw/payload_package.h"
#include "fw/payload_source.h"
#include "fw/record_file.h"
#include "fw/reference_firmware.h"

using namespace vantor::fw;

namespace {

const PackedImage& reference_image(ImagePhase phase) {
    static const PackedImage loader = pack_image(reference_loader_content(), ImagePhase::loader, "reference loader");
    static const PackedImage code = pack_image(reference_code_content(), ImagePhase::code, "reference code");
    return phase == ImagePhase::loader ? loader : code;
}

bool same_content(const FirmwareContent& a, const FirmwareContent& b) {
    if (a.byte_count() != b.byte_count() || a.start != b.start || a.ranges() != b.ranges()) return false;
    for (const AddressRange& range : a.ranges())
        for (uint32_t address = range.first; address <= range.last(); ++address)
            if (a.at(address) != b.at(address)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const ImagePhase phase = data[0] & 1 ? ImagePhase::code : ImagePhase::loader;
    static const RecordFormat FORMATS[] = {RecordFormat::automatic, RecordFormat::hex_text, RecordFormat::raw_stream};
    const RecordFormat format = FORMATS[(data[0] >> 1) % 3];
    const std::span<const uint8_t> file(data + 1, size - 1);

    PackedImage image;
    try {
        image = pack_image(parse_record_bytes(file, "fuzz.hex", format), phase);
    } catch (const FirmwareError& refusal) {
        fuzz_check(std::string(refusal.what()).size() > 0, "a refusal without a message");
        return 0;
    }

    // Taken: the carried bytes are a raw record stream of the same content.
    const std::vector<uint8_t> carried = image.layout.bytes();
    try {
        const RecordFile again = parse_raw_stream(carried, "carried");
        fuzz_check(same_content(firmware_from_records(again), image.content),
                   "the packed image does not read back to the content it was packed from");
    } catch (const FirmwareError& refusal) {
        fuzz_fail(std::string("the packed image does not read back: ") + refusal.what());
    }
    for (const auto& block : image.blocks)
        fuzz_check(block.size() <= BLOCK_LENGTH_LIMIT, "a block longer than the block table can say");

    PayloadPackage package;
    package.loader = phase == ImagePhase::loader ? image : reference_image(ImagePhase::loader);
    package.code = phase == ImagePhase::code ? image : reference_image(ImagePhase::code);
    fuzz_check(!write_payload_source(package).empty(), "no source written for a packed image");
    return 0;
}

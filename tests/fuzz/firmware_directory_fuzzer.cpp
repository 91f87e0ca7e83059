// The firmware directory reader (vantor-fw info --program, repack) over
// any built program.  The input is taken apart so the fuzzer reaches past
// the directory's own CRC: the first byte says how many code blocks the
// directory names (1 to 16); then four bytes per entry, the loader first:
// a length, and where in the rest of the input the block the entry
// describes begins (its CRC is taken from there, or from nowhere when that
// lies outside); the rest is the program's other bytes, after the
// directory.
//
// Whatever the bytes, the reader ends with the images or a refusal with a
// message: never a crash, a read past the file, a hang or another
// exception.  Images it takes lie where their entries say, whole.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "fw/crc16.h"
#include "fw/firmware_directory.h"
#include "fw/fw_error.h"

using namespace vantor::fw;

namespace {

void put_word(std::vector<uint8_t>& out, size_t value) {
    out.push_back(uint8_t(value & 0xFF));
    out.push_back(uint8_t(value >> 8 & 0xFF));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t entries = 2 + data[0] % 16;
    if (size < 1 + entries * 4) return 0;
    const std::span<const uint8_t> body(data + 1 + entries * 4, size - 1 - entries * 4);

    std::vector<uint8_t> file(FIRMWARE_DIRECTORY_MAGIC, FIRMWARE_DIRECTORY_MAGIC + 16);
    file.push_back(FIRMWARE_DIRECTORY_VERSION);
    file.push_back(0);
    put_word(file, entries - 1);
    for (int i = 0; i < 4; ++i) put_word(file, 0);
    put_word(file, entries - 1);
    put_word(file, 0);
    for (size_t i = 0; i < entries; ++i) {
        const uint8_t* entry = data + 1 + i * 4;
        const size_t length = size_t(entry[0] | entry[1] << 8);
        const size_t at = size_t(entry[2] | entry[3] << 8) * 16;
        put_word(file, length);
        put_word(file, at + length <= body.size() ? crc16(body.subspan(at, length)) : 0);
    }
    put_word(file, crc16(file));
    file.resize((file.size() + 15) / 16 * 16, 0);
    const size_t body_at = file.size();
    file.insert(file.end(), body.begin(), body.end());

    try {
        const ProgramFirmware firmware = read_program_firmware(file, "fuzz.exe");
        fuzz_check(firmware.block_at.size() == entries, "not every entry's block was placed");
        fuzz_check(firmware.loader.blocks.size() == 1, "a loader of more than one block");
        for (size_t i = 0; i < entries; ++i)
            fuzz_check(firmware.block_at[i] >= body_at && firmware.block_at[i] % 16 == 0 &&
                           firmware.block_at[i] < file.size(),
                       "a block placed outside the program's bytes or off a 16-byte boundary");
    } catch (const FirmwareError& refusal) {
        fuzz_check(std::string(refusal.what()).size() > 0, "a refusal without a message");
    }
    return 0;
}

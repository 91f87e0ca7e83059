// What a firmware file asks the modem to hold: one byte value for each
// flash address it gives, and the processor's start address if it names
// one.  This is the form in which firmware files are checked and from which
// the carried images are laid out anew, whatever record sizes and address
// records the file used.
#ifndef VANTOR_FW_FIRMWARE_CONTENT_H
#define VANTOR_FW_FIRMWARE_CONTENT_H

#include "fw/record_file.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace vantor::fw {

// The modem's flash in the controller's 20-bit address space.
inline constexpr uint32_t FLASH_START = 0x80000;
inline constexpr uint32_t FLASH_END = 0x100000;  // one past the last byte

struct StartAddress {
    uint16_t code_segment = 0;
    uint16_t instruction_pointer = 0;
    bool operator==(const StartAddress&) const = default;
};

// A run of consecutive given addresses, [first, first + length).
struct AddressRange {
    uint32_t first = 0;
    uint32_t length = 0;
    uint32_t last() const { return first + length - 1; }
    bool operator==(const AddressRange&) const = default;
};

class FirmwareContent {
public:
    FirmwareContent();

    // Gives address `address` (inside the flash) the value `value`.
    void put(uint32_t address, uint8_t value);
    bool has(uint32_t address) const;
    uint8_t at(uint32_t address) const;

    std::optional<StartAddress> start;

    size_t byte_count() const { return count_; }
    std::vector<AddressRange> ranges() const;

private:
    std::vector<uint8_t> bytes_;
    std::vector<bool> given_;
    size_t count_ = 0;
};

// The content of a record file, refusing what the modem's flash cannot
// take: data outside 0x80000 to 0xFFFFF, an address given twice, a record
// that runs past the end of its 64 KiB segment, a second start address,
// and start-linear records (the modem's controller starts from a segment
// and an offset).
FirmwareContent firmware_from_records(const RecordFile& file);

}  // namespace vantor::fw

#endif

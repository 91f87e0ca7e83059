// The modem's flash memory: 512 KiB at linear addresses 0x80000 to 0xFFFFF
// of its controller.  Erasing sets every byte to 0xFF; programming can
// only clear bits, so writing a byte over one that is not erased fails
// unless the new value keeps every 0 bit of the old one.
#ifndef VANTOR_MODEM_MODEM_FLASH_H
#define VANTOR_MODEM_MODEM_FLASH_H

#include <cstdint>
#include <string>
#include <vector>

namespace vantor::modem {

constexpr uint32_t FLASH_FIRST = 0x80000;
constexpr uint32_t FLASH_LAST = 0xFFFFF;
constexpr uint32_t FLASH_SIZE = FLASH_LAST - FLASH_FIRST + 1;

// The regions whose CRCs check a download.
constexpr uint32_t FLASH_LOWER_FIRST = 0x80000;
constexpr uint32_t FLASH_LOWER_LAST = 0xBFFFF;
constexpr uint32_t FLASH_UPPER_FIRST = 0xC0000;
constexpr uint32_t FLASH_UPPER_LAST = 0xF7FFD;
// The lower region's check word, low byte first: the upper region's last
// two bytes.
constexpr uint32_t FLASH_LOWER_CHECK_WORD = 0xF7FFC;

class ModemFlash {
public:
    ModemFlash();  // erased

    static bool contains(uint32_t address) { return address >= FLASH_FIRST && address <= FLASH_LAST; }

    void erase();
    uint8_t read(uint32_t address) const { return bytes_[address - FLASH_FIRST]; }
    // Programs one byte; false when the address is outside the flash or the
    // cell cannot take the value (a bit would have to go from 0 to 1).
    bool program(uint32_t address, uint8_t value);

    const std::vector<uint8_t>& bytes() const { return bytes_; }

    // A raw image of the whole flash, exactly FLASH_SIZE bytes.
    bool load(const std::string& path, std::string& error);
    bool save(const std::string& path, std::string& error) const;

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace vantor::modem

#endif

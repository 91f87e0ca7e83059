#include "modem_flash.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "common/output_file.h"

namespace vantor::modem {

ModemFlash::ModemFlash() : bytes_(FLASH_SIZE, 0xFF) {}

void ModemFlash::erase() { std::fill(bytes_.begin(), bytes_.end(), 0xFF); }

bool ModemFlash::program(uint32_t address, uint8_t value) {
    if (!contains(address)) return false;
    uint8_t& cell = bytes_[address - FLASH_FIRST];
    if ((cell & value) != value) return false;
    cell = value;
    return true;
}

bool ModemFlash::load(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open flash image '" + path + "': " + std::strerror(errno);
        return false;
    }
    std::vector<uint8_t> image(FLASH_SIZE);
    in.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(image.size()));
    std::streamsize got = in.gcount();
    char extra = 0;
    bool longer = static_cast<bool>(in.read(&extra, 1));
    if (got != static_cast<std::streamsize>(FLASH_SIZE) || longer) {
        error = "flash image '" + path + "' is not " + std::to_string(FLASH_SIZE) +
                " bytes (a raw image of 0x80000-0xFFFFF)";
        return false;
    }
    bytes_ = std::move(image);
    return true;
}

bool ModemFlash::save(const std::string& path, std::string& error) const {
    // Synced: a power cut while saving leaves the old flash or the new
    // one, never a torn image.
    std::string_view image(reinterpret_cast<const char*>(bytes_.data()), bytes_.size());
    std::string why;
    if (vantor::common::write_output_file(path, image, vantor::common::Durability::synced, why)) return true;
    error = "cannot write flash image '" + path + "': " + why;
    return false;
}

}  // namespace vantor::modem

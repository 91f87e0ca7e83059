#include "modem_flash.h"

#include <cerrno>
#include <cstring>
#include <fstream>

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
    // Write beside the target and rename, so a reader never sees half an image.
    std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) {
            error = "cannot write flash image '" + path + "': " + std::strerror(errno);
            return false;
        }
        out.write(reinterpret_cast<const char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
        if (!out.flush()) {
            error = "cannot write flash image '" + path + "': " + std::strerror(errno);
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot write flash image '" + path + "': " + std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace vantor::modem

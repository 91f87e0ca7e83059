#include "new_firmware_program.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <tuple>

namespace support {

namespace {

// The bar's full cell in code page 437.
constexpr char BAR_BLOCK = '\xDB';

std::string shell_quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs `command` with its output into `log`; "" or what went wrong.
std::string run(const std::string& command, const std::filesystem::path& log) {
    const int status = std::system((command + " >" + shell_quoted(log.string()) + " 2>&1").c_str());
    if (status == 0) return "";
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    return command + " failed: " + text.str();
}

std::string random_bytes(size_t count) {
    // Fresh bytes each run: no firmware is special to the flasher.
    std::random_device entropy;
    std::mt19937 generator(entropy());
    std::string bytes(count, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

}  // namespace

NewFirmware make_new_firmware(const std::filesystem::path& dir, size_t code_bytes, size_t loader_bytes) {
    NewFirmware firmware;
    firmware.code = random_bytes(code_bytes);
    std::ofstream(dir / "code.bin", std::ios::binary) << firmware.code;
    std::ofstream(dir / "loader.bin", std::ios::binary) << random_bytes(loader_bytes);
    firmware.loader_hex = dir / "loader.hex";
    firmware.code_hex = dir / "code.hex";
    for (const auto& [binary, hex, address] : {std::tuple{dir / "code.bin", firmware.code_hex, "0x80000"},
                                               std::tuple{dir / "loader.bin", firmware.loader_hex, "0xC0000"}}) {
        firmware.problem = run(std::string("objcopy -I binary -O ihex --change-addresses ") + address + " " +
                                   shell_quoted(binary.string()) + " " + shell_quoted(hex.string()),
                               dir / "objcopy.log");
        if (!firmware.problem.empty()) break;
    }
    return firmware;
}

NewFirmware make_new_firmware_program(const std::filesystem::path& dir, size_t code_bytes, size_t loader_bytes) {
    NewFirmware firmware = make_new_firmware(dir, code_bytes, loader_bytes);
    if (!firmware.problem.empty()) return firmware;
    firmware.exe = dir / "NEW.EXE";
    firmware.problem = run(shell_quoted(VANTOR_FW_EXE) + " repack " + shell_quoted(REPACK_BASE_EXE) + " --loader " +
                               shell_quoted(firmware.loader_hex.string()) + " --code " +
                               shell_quoted(firmware.code_hex.string()) + " --out " +
                               shell_quoted(firmware.exe.string()),
                           dir / "repack.log");
    return firmware;
}

std::string new_firmware_download_problem(const NewFirmware& firmware, const ModemSession& session,
                                          const std::string& output) {
    const size_t cells = static_cast<size_t>(std::count(output.begin(), output.end(), BAR_BLOCK));
    if (cells != 50) return "the progress bar drew " + std::to_string(cells) + " cells, not 50";
    const nlohmann::json& phases = session.phases();
    if (phases.size() != 2) return "the modem saw " + std::to_string(phases.size()) + " phases, not 2";
    for (const nlohmann::json& phase : phases)
        if (phase["verdict"] != 20) return "the modem's verdict in the " + phase["phase"].dump() + " phase was " +
                                           phase["verdict"].dump() + ", not 20";
    if (session.flash.compare(0, firmware.code.size(), firmware.code) != 0)
        return "the flash from 0x80000 is not the code binary";
    return "";
}

}  // namespace support

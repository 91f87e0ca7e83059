#include "new_firmware_program.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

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
    std::random_device seed;
    std::mt19937 generator(seed());
    std::string bytes(count, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

}  // namespace

NewFirmwareProgram make_new_firmware_program(const std::filesystem::path& dir, size_t code_bytes,
                                             size_t loader_bytes) {
    NewFirmwareProgram program;
    program.code = random_bytes(code_bytes);
    std::ofstream(dir / "code.bin", std::ios::binary) << program.code;
    std::ofstream(dir / "loader.bin", std::ios::binary) << random_bytes(loader_bytes);
    const auto in = [&](const char* name) { return shell_quoted((dir / name).string()); };
    for (const auto& [binary, hex, address] : {std::tuple{"code.bin", "code.hex", "0x80000"},
                                               std::tuple{"loader.bin", "loader.hex", "0xC0000"}}) {
        program.problem = run(std::string("objcopy -I binary -O ihex --change-addresses ") + address + " " +
                                  in(binary) + " " + in(hex),
                              dir / "objcopy.log");
        if (!program.problem.empty()) return program;
    }
    program.exe = dir / "NEW.EXE";
    program.problem = run(shell_quoted(VANTOR_FW_EXE) + " repack " + shell_quoted(REPACK_BASE_EXE) + " --loader " +
                              in("loader.hex") + " --code " + in("code.hex") + " --out " + in("NEW.EXE"),
                          dir / "repack.log");
    return program;
}

std::string new_firmware_download_problem(const NewFirmwareProgram& program, const ModemSession& session,
                                          const std::string& output) {
    const size_t cells = static_cast<size_t>(std::count(output.begin(), output.end(), BAR_BLOCK));
    if (cells != 50) return "the progress bar drew " + std::to_string(cells) + " cells, not 50";
    const nlohmann::json& phases = session.phases();
    if (phases.size() != 2) return "the modem saw " + std::to_string(phases.size()) + " phases, not 2";
    for (const nlohmann::json& phase : phases)
        if (phase["verdict"] != 20) return "the modem's verdict in the " + phase["phase"].dump() + " phase was " +
                                           phase["verdict"].dump() + ", not 20";
    if (session.flash.compare(0, program.code.size(), program.code) != 0)
        return "the flash from 0x80000 is not the code binary";
    return "";
}

}  // namespace support

// The fixture's view of the program's DOS side: its standard output and the
// directory in which it looks for jox.cfg.
#include <filesystem>
#include <fstream>
#include <string>

#include "dos/dos.h"
#include "dos/standard_output.h"
#include "protocol_fixture.h"
#include "scratch_folder.h"

using namespace vantor::pc;

namespace {

// One private directory per test process, removed at exit.
std::filesystem::path config_directory() {
    static const ScratchFolder directory("vantor-protocol");
    return directory.path();
}

std::filesystem::path config_path() { return config_directory() / "jox.cfg"; }

}  // namespace

void start_output_capture() {
    dos_stdout_capture(false);
    dos_set_current_directory(config_directory().string());
    std::filesystem::remove(config_path());
}

std::string ProtocolTest::output() { return dos_stdout_captured(); }

void ProtocolTest::use_config_file(const std::string& contents) {
    std::ofstream file(config_path(), std::ios::binary | std::ios::trunc);
    file.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

void ProtocolTest::remove_config_file() { std::filesystem::remove(config_path()); }

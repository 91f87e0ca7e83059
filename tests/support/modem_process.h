// vantor-modem as a child process for the scenarios that run VANTOR.EXE
// on an emulated PC (DOSBox, QEMU, Bochs): one session on a free loopback
// port or on a pseudo-terminal of its own, with its summary, flash and log
// written to a directory of its own.
//
// The emulators connect to the modem once, when they start, and never
// again, so the modem must be listening before the emulator is started:
// the constructor returns only once the modem has written the port it
// listens on, or the path of its pseudo-terminal.
#ifndef VANTOR_TESTS_SUPPORT_MODEM_PROCESS_H
#define VANTOR_TESTS_SUPPORT_MODEM_PROCESS_H

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "scratch_folder.h"

namespace support {

// How the emulator reaches the modem: a TCP client of its port (DOSBox,
// QEMU), or a terminal device opened on its pseudo-terminal (Bochs, whose
// socket modes hand bytes over in bunches).
enum class ModemLink { tcp, pty };

class ModemProcess {
public:
    // Starts `vantor-modem --once` with `settings` (options such as
    // "--rate", "115200"); port() or pty(), or problem() when it did not
    // come up.
    explicit ModemProcess(const std::vector<std::string>& settings, ModemLink link = ModemLink::tcp);
    ~ModemProcess();
    ModemProcess(const ModemProcess&) = delete;
    ModemProcess& operator=(const ModemProcess&) = delete;

    int port() const { return port_; }
    // The pseudo-terminal's client end, e.g. /dev/pts/4.
    const std::string& pty() const { return pty_; }
    const std::string& problem() const { return problem_; }

    // Gives the modem `grace` to end its session by itself (it does when
    // the emulator lets go of the connection), then stops it with SIGTERM, on
    // which it still writes its summary and flash.  Safe to call twice.
    // False when it had to be stopped.
    bool finish(std::chrono::milliseconds grace);

    std::filesystem::path summary_path() const { return directory_ / "summary.json"; }
    std::filesystem::path flash_path() const { return directory_ / "flash.bin"; }
    std::filesystem::path log_path() const { return directory_ / "modem.log"; }
    std::string log() const;
    // What vantor-modem wrote to its standard error (its own failures).
    std::string errors() const;

private:
    // Removed, once the modem has ended, unless a setting keeps it.
    std::optional<ScratchFolder> folder_;
    std::filesystem::path directory_;
    pid_t pid_ = -1;
    int port_ = 0;
    std::string pty_;
    std::string problem_;
};

// The file's whole contents, or an empty text when it cannot be read.
std::string read_whole_file(const std::filesystem::path& path);

}  // namespace support

#endif

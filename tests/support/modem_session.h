// One session of vantor-modem served to a program that an emulated PC
// (DOSBox, the stand on QEMU or Bochs) runs with its serial port joined to the modem
// over TCP or a pty: the modem started with the given settings, the program run,
// and what the modem left collected (its session summary, its log and the
// flash it ended with).  The tiers differ only in how they run the
// program and what they report of it.
#ifndef VANTOR_TESTS_SUPPORT_MODEM_SESSION_H
#define VANTOR_TESTS_SUPPORT_MODEM_SESSION_H

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "modem_process.h"

namespace support {

struct ModemSession {
    std::string problem;     // set when the session could not be run at all
    nlohmann::json summary;  // discarded (is_discarded()) when there is none
    std::string flash;       // the flash the modem saved, 512 KiB
    std::string modem_log;   // with its standard error, if it wrote any

    // The modem's one session, or null when the summary holds none.
    const nlohmann::json& session() const;
    // The session's phases in order (loader, code), or an empty array.
    const nlohmann::json& phases() const;
    // The problem, if any, then `program` (the tier's account of the
    // program's run), the summary and the log: for a failure message.
    std::string describe(const std::string& program) const;
};

// The modem's settings for a scenario: its rate (a TCP link carries no bit
// rate, so the modem takes every byte at the rate the program was told to
// use), the tier's margins, then the scenario's own, last so that they win.
std::vector<std::string> modem_session_settings(uint32_t rate, const std::vector<std::string>& margins,
                                                const std::vector<std::string>& scenario_settings);

// Starts vantor-modem with `settings` on `link`, calls `run_program` with
// the modem (its TCP port or its pty), and once the program's emulator has
// closed the line collects what the modem left.  `emulator` names it in
// messages.
void serve_one_session(ModemSession& session, const std::vector<std::string>& settings, ModemLink link,
                       const std::string& emulator, const std::function<void(const ModemProcess&)>& run_program);

}  // namespace support

#endif

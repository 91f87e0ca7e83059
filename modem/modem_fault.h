// Faults the modem can be told to commit, each at a chosen point of the
// protocol, so that every way a download can go wrong can be shown on
// demand.
//
// A fault is written KIND[:ARG]@WHERE:
//
//   WHERE   loader[.STEP][:N]  code[.STEP][:N]  config[:N]
//   STEP    wakeup    the wake-up line (bytes received from its 'A' on) and
//                     the reply to it
//           echo      the speed probe received and its echo
//           identity  the four identity bytes sent
//           phase     the phase byte and check value received
//           erase     the two erase status bytes sent (21, 22)
//           stream    the image's bytes received (the default step)
//           verdict   the verdict byte sent
//   N       which byte of the step, from 0
//
// "loader" and "code" name the phase: for the steps before the phase byte
// the one the modem expects next (loader while it runs its firmware, code
// while it runs a freshly received loader), afterwards the one the phase
// byte chose.  "config" is the firmware's command mode after a download.
//
// Kinds that act on bytes the modem sends (wakeup, echo, identity, erase,
// verdict); without N they act on every byte of the step:
//   replace:BYTE    send BYTE instead; the modem carries on as if it had
//                   sent the right one
//   omit            send nothing in the byte's place
//   delay:DURATION  hold the byte (and what follows) back for DURATION
//   rate:RATE       send the byte at another bit rate
// Kinds that act on bytes the modem receives (wakeup, echo, phase, stream,
// config):
//   lose            the byte is lost on the line
//   flip[:MASK]     the byte arrives with the bits of MASK inverted (0x01)
//   report:BYTE     send BYTE and give up the phase (stream, config)
//   send:BYTE       send BYTE and carry on (stream, config)
//   xoff[:DURATION] send XOFF, and XON after DURATION; without one XOFF is
//                   held for good (stream, config)
// Kinds for any step (at the byte the modem would send next on steps that
// send, else at the byte received):
//   silence         go deaf and mute until the line has been quiet for the
//                   watchdog time
//   drop            hang up the connection
//
// Each fault fires once: the first time its point is reached.
#ifndef VANTOR_MODEM_MODEM_FAULT_H
#define VANTOR_MODEM_MODEM_FAULT_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modem_surroundings.h"

namespace vantor::modem {

enum class FaultKind { Silence, Drop, Replace, Omit, Delay, Rate, Lose, Flip, Report, Send, Xoff };

enum class FaultPhase { Loader, Code, Config };

// The points of the protocol, as the modem meets them.
enum class ModemStep { Wakeup, Echo, Identity, Phase, Erase, Stream, Verdict, Config };

struct Fault {
    FaultKind kind = FaultKind::Silence;
    FaultPhase phase = FaultPhase::Loader;
    ModemStep step = ModemStep::Stream;
    std::optional<uint64_t> index;   // absent: see the kinds above
    uint8_t byte = 0;                // replace, report, send; the mask of flip
    uint32_t rate = 0;               // rate
    std::optional<ModemTime> duration;  // delay, xoff
    std::string text;                // as written, for logs

    // Set when it fires; a fault without an index stays live for the rest
    // of the occurrence of the step in which it fired.
    bool fired = false;
    uint64_t fired_in = 0;
};

bool modem_parse_fault(std::string_view text, Fault& out, std::string& error);

std::string_view modem_step_name(ModemStep step);
std::string_view modem_phase_name(FaultPhase phase);

// Whether a kind acts on bytes the modem sends at this point (true) or on
// bytes it receives (false).
bool modem_fault_acts_on_output(FaultKind kind, ModemStep step);

// The faults of one modem, looked up at every point where one could fire.
class FaultPlan {
public:
    void add(const Fault& fault) { faults_.push_back(fault); }
    bool empty() const { return faults_.empty(); }
    const std::vector<Fault>& faults() const { return faults_; }

    // The first live fault of one of `kinds` at this point; marks it fired.
    // `occurrence` tells one pass through a step from the next.
    Fault* take(FaultPhase phase, ModemStep step, uint64_t index, uint64_t occurrence,
                std::initializer_list<FaultKind> kinds);

private:
    std::vector<Fault> faults_;
};

}  // namespace vantor::modem

#endif

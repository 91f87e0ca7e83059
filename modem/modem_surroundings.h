// What the emulated modem needs from the world around it.
//
// The modem is a plain state machine.  It is driven by the bytes that reach
// it (EmulatedModem::receive) and by the timers it sets here, and it talks
// back only through this interface: a clock, a way to be called back later,
// a transmitter that takes one finished byte at a time, the line physics of
// a receiver set to the wrong rate, and a log.  The PC model, the real-time
// loop of vantor-modem and the tests' scripted line each implement it.
#ifndef VANTOR_MODEM_MODEM_SURROUNDINGS_H
#define VANTOR_MODEM_MODEM_SURROUNDINGS_H

#include <cstdint>
#include <functional>
#include <string_view>

namespace vantor::modem {

// Time in nanoseconds, on whatever clock the surroundings keep.
using ModemTime = uint64_t;
constexpr ModemTime MODEM_NS_PER_US = 1'000;
constexpr ModemTime MODEM_NS_PER_MS = 1'000'000;
constexpr ModemTime MODEM_NS_PER_S = 1'000'000'000;
// No time given.
constexpr ModemTime MODEM_NO_TIME = UINT64_MAX;

using ModemTimerId = uint64_t;

struct ModemSurroundings {
    virtual ~ModemSurroundings() = default;

    virtual ModemTime now() = 0;
    // Runs `action` once at time `at` (at once if `at` has passed) unless
    // cancelled first.  Ids are never 0.
    virtual ModemTimerId schedule(ModemTime at, std::function<void()> action) = 0;
    // Forgets a pending action; an id that has run or is 0 is ignored.
    virtual void cancel(ModemTimerId id) = 0;

    // A byte the modem sent towards the PC, called when its stop bit has
    // just ended.  The modem paces its own output: successive calls are at
    // least one frame time (10 bits at bit_rate) apart.
    virtual void transmit(uint8_t byte, uint32_t bit_rate) = 0;

    // How a receiver set to receiver_rate hears a byte that was sent at
    // sent_rate; sets *framing_error when the stop bit is not where the
    // receiver looks for it.  Called only when both rates are known and
    // differ.
    virtual uint8_t hear(uint8_t byte, uint32_t sent_rate, uint32_t receiver_rate,
                         bool* framing_error) = 0;

    // The modem hangs up the connection (a fault).  The surroundings stop
    // carrying bytes either way and call EmulatedModem::connect when a new
    // connection is made.
    virtual void drop_connection() = 0;

    // One readable line of the session's log, without a line end.
    virtual void log(std::string_view line) = 0;

    // The flash or the session summary has changed in a way worth keeping
    // (a phase ended, the session ended).  Answered commands are not
    // among these: the summary keeps them until then.
    virtual void state_changed() {}
};

}  // namespace vantor::modem

#endif

// vantor-modem's own event loop: the wall clock, timers, and poll() on the
// descriptors of its link, sleeping until the next timer or input.
#ifndef VANTOR_MODEM_REALTIME_LOOP_H
#define VANTOR_MODEM_REALTIME_LOOP_H

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "modem_surroundings.h"

namespace vantor::modem {

class RealtimeLoop {
public:
    RealtimeLoop();

    // Nanoseconds since the loop was made.
    ModemTime now() const;
    ModemTimerId schedule(ModemTime at, std::function<void()> action);
    void cancel(ModemTimerId id);

    // What to poll for, asked afresh before every wait: a descriptor and
    // the events wanted, and what to do with what poll() says.
    struct Watch {
        int fd;
        short events;
        std::function<void(short revents)> on_ready;
    };
    using WatchList = std::function<std::vector<Watch>()>;

    // Runs timers and input until `stop()` returns true.  A wait never
    // lasts longer than `longest_wait_ms` (so that conditions outside poll,
    // like a pty that has no client, are looked at again).
    void run(const WatchList& watches, const std::function<bool()>& stop, int longest_wait_ms = 250);
    // Why run() returned other than by `stop` (empty when it did not).
    const std::string& error() const { return error_; }
    // For a descriptor's callback: the earliest its input can have come.
    // Input that was there when the loop looked came after the loop last
    // found nothing (the loop may have been busy, or the host slow to run
    // it); input that ended a wait came during it, and is taken to have
    // come no sooner than INPUT_WOKE_WITHIN before the loop ran again.
    ModemTime input_since() const { return input_since_; }
    static constexpr ModemTime INPUT_WOKE_WITHIN = 2'000'000;

private:
    void run_due_timers();
    void note_input(const std::vector<pollfd>& fds, ModemTime entered, ModemTime woke);

    std::chrono::steady_clock::time_point start_;
    ModemTimerId next_id_ = 1;
    std::multimap<std::pair<ModemTime, ModemTimerId>, std::function<void()>> timers_;
    std::map<ModemTimerId, ModemTime> pending_;
    std::string error_;
    ModemTime seen_empty_at_ = 0;  // when poll() last found no input
    ModemTime input_since_ = 0;
};

}  // namespace vantor::modem

#endif

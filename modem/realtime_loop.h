// vantor-modem's own event loop: the wall clock, timers, and poll() on the
// descriptors of its link, sleeping until the next timer or input.
#ifndef VANTOR_MODEM_REALTIME_LOOP_H
#define VANTOR_MODEM_REALTIME_LOOP_H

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

private:
    void run_due_timers();

    std::chrono::steady_clock::time_point start_;
    ModemTimerId next_id_ = 1;
    std::multimap<std::pair<ModemTime, ModemTimerId>, std::function<void()>> timers_;
    std::map<ModemTimerId, ModemTime> pending_;
    std::string error_;
};

}  // namespace vantor::modem

#endif

#include "realtime_loop.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace vantor::modem {

RealtimeLoop::RealtimeLoop() : start_(std::chrono::steady_clock::now()) {}

ModemTime RealtimeLoop::now() const {
    auto elapsed = std::chrono::steady_clock::now() - start_;
    return static_cast<ModemTime>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
}

ModemTimerId RealtimeLoop::schedule(ModemTime at, std::function<void()> action) {
    ModemTimerId id = next_id_++;
    timers_.emplace(std::make_pair(at, id), std::move(action));
    pending_[id] = at;
    return id;
}

void RealtimeLoop::cancel(ModemTimerId id) {
    auto it = pending_.find(id);
    if (it == pending_.end()) return;
    timers_.erase(std::make_pair(it->second, id));
    pending_.erase(it);
}

void RealtimeLoop::run_due_timers() {
    // Only timers due now; ones they schedule for now run on the next turn,
    // after input has had its chance.
    ModemTime t = now();
    std::vector<std::function<void()>> due;
    while (!timers_.empty() && timers_.begin()->first.first <= t) {
        auto it = timers_.begin();
        pending_.erase(it->first.second);
        due.push_back(std::move(it->second));
        timers_.erase(it);
        // Run each before taking the next, so a cancel inside one works.
        due.back()();
        due.pop_back();
    }
}

void RealtimeLoop::note_input(const std::vector<pollfd>& fds, ModemTime entered, ModemTime woke) {
    bool input = false;
    for (const pollfd& p : fds) input = input || (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    if (!input) {
        seen_empty_at_ = woke;
        return;
    }
    // A poll() that returned at once found it there already; one that
    // waited longer was woken by it (input waiting when the wait began
    // would have ended it at once).
    if (woke - entered < INPUT_WOKE_WITHIN) input_since_ = seen_empty_at_;
    else input_since_ = woke - INPUT_WOKE_WITHIN;
}

void RealtimeLoop::run(const WatchList& watches, const std::function<bool()>& stop, int longest_wait_ms) {
    while (!stop()) {
        run_due_timers();
        if (stop()) return;
        std::vector<Watch> list = watches();
        std::vector<pollfd> fds;
        for (const Watch& w : list) fds.push_back({w.fd, w.events, 0});
        // Byte times are a fraction of a millisecond: wait with nanosecond
        // resolution.
        ModemTime wait_ns = static_cast<ModemTime>(longest_wait_ms) * 1'000'000;
        if (!timers_.empty()) {
            ModemTime next = timers_.begin()->first.first;
            ModemTime t = now();
            wait_ns = std::min(wait_ns, next > t ? next - t : 0);
        }
        timespec timeout{static_cast<time_t>(wait_ns / 1'000'000'000), static_cast<long>(wait_ns % 1'000'000'000)};
        const ModemTime entered = now();
        int ready = ::ppoll(fds.data(), fds.size(), &timeout, nullptr);
        if (ready < 0) {
            if (errno == EINTR) continue;
            error_ = std::string("poll failed: ") + std::strerror(errno);
            return;
        }
        note_input(fds, entered, now());
        for (size_t i = 0; i < fds.size(); ++i)
            if (fds[i].revents) list[i].on_ready(fds[i].revents);
    }
}

}  // namespace vantor::modem

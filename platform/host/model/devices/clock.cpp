// The clock: a binary heap of events keyed by (time, order of scheduling),
// kept in a pool of slots so that cancelling is a removal from the heap in
// O(log n) rather than a tombstone that lingers.
#include "devices/clock.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "devices/cpu.h"
#include "devices/model_fault.h"

namespace vantor::pc {

namespace {

// An id is (sequence number << SLOT_BITS) | slot.  Sequence numbers only
// grow, so an id names one scheduling for ever.
constexpr unsigned SLOT_BITS = 24;
constexpr uint64_t SLOT_MASK = (uint64_t{1} << SLOT_BITS) - 1;
constexpr uint32_t NOT_IN_HEAP = UINT32_MAX;

// Real mode: how an event wakes a sleeping host.  Batched: a batch after
// its time (with whatever else falls due meanwhile); Prompt: at its time;
// Quiet: not at all (it runs with the next wake-up, before what woke it).
enum class EventWake : uint8_t { Batched, Prompt, Quiet };

struct EventSlot {
    Nanoseconds at = 0;
    uint64_t sequence = 0;
    EventId id = NO_EVENT;
    uint32_t heap_index = NOT_IN_HEAP;
    EventWake wake = EventWake::Batched;  // real mode: how a sleeping host is woken for it
    std::function<void()> action;
};

struct Watch {
    std::function<void()> on_readable;
    uint64_t generation;
};

struct Clock {
    ClockMode mode = ClockMode::Virtual;
    Nanoseconds now = 0;             // virtual mode
    Nanoseconds next_fd_check = 0;   // virtual mode
    Nanoseconds real_start = 0;      // real mode: the wall clock at reset
    Nanoseconds slipped = 0;         // real mode: wall time given up
    Nanoseconds last_real_now = 0;   // real mode: time never goes back
    std::function<Nanoseconds()> wall_source;
    std::map<ClockWaitHookId, std::function<void()>> wait_hooks;
    ClockWaitHookId next_wait_hook = 1;
    uint64_t next_sequence = 1;
    std::vector<EventSlot> slots;
    std::vector<uint32_t> free_slots;
    std::vector<uint32_t> heap;      // slot indices
    std::map<int, Watch> watches;
    uint64_t next_watch_generation = 1;
};

Clock clock_state;

Nanoseconds monotonic_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<Nanoseconds>(ts.tv_sec) * NANOSECONDS_PER_SECOND +
           static_cast<Nanoseconds>(ts.tv_nsec);
}

Nanoseconds wall_ns() {
    return clock_state.wall_source ? clock_state.wall_source() : monotonic_ns();
}

// The earliest event that wakes a sleeping host; an event that does not
// is left to run with it.  With only such events pending, the earliest.
// The heap holds a handful of events, so a look at each is cheap.
Nanoseconds earliest_waking_time() {
    Nanoseconds earliest = clock_next_event_time();
    // Mostly the earliest event wakes the host: no look further.
    if (clock_state.heap.empty() || clock_state.slots[clock_state.heap.front()].wake != EventWake::Quiet)
        return earliest;
    bool found = false;
    for (uint32_t slot : clock_state.heap) {
        const EventSlot& e = clock_state.slots[slot];
        if (e.wake != EventWake::Quiet && (!found || e.at < earliest)) {
            earliest = e.at;
            found = true;
        }
    }
    return earliest;
}

// Real time: the wall clock since the reset, less what has slipped.  A
// host that ran the model late leaves the earliest event overdue; beyond
// the lateness a batched wake-up catches up on, the model's time stays
// where that event allows and the rest of the wall time is given up.
Nanoseconds real_now() {
    const Nanoseconds wall = wall_ns() - clock_state.real_start;
    Nanoseconds t = wall > clock_state.slipped ? wall - clock_state.slipped : 0;
    if (!clock_state.heap.empty()) {
        const Nanoseconds limit =
            std::max(earliest_waking_time() + CLOCK_REAL_LATENESS_LIMIT, clock_state.last_real_now);
        if (t > limit) {
            clock_state.slipped += t - limit;
            t = limit;
        }
    }
    if (t < clock_state.last_real_now) t = clock_state.last_real_now;
    clock_state.last_real_now = t;
    return t;
}

void run_wait_hooks() {
    // In order of id; a hook may add or remove hooks, so the next one is
    // looked up afresh each time.
    for (auto it = clock_state.wait_hooks.begin(); it != clock_state.wait_hooks.end();) {
        const ClockWaitHookId id = it->first;
        std::function<void()> hook = it->second;
        hook();
        it = clock_state.wait_hooks.upper_bound(id);
    }
}

bool earlier(uint32_t a, uint32_t b) {
    const EventSlot& x = clock_state.slots[a];
    const EventSlot& y = clock_state.slots[b];
    if (x.at != y.at) return x.at < y.at;
    return x.sequence < y.sequence;
}

void heap_place(uint32_t index, uint32_t slot) {
    clock_state.heap[index] = slot;
    clock_state.slots[slot].heap_index = index;
}

void heap_sift_up(uint32_t index) {
    auto& heap = clock_state.heap;
    uint32_t slot = heap[index];
    while (index > 0) {
        uint32_t parent = (index - 1) / 2;
        if (!earlier(slot, heap[parent])) break;
        heap_place(index, heap[parent]);
        index = parent;
    }
    heap_place(index, slot);
}

void heap_sift_down(uint32_t index) {
    auto& heap = clock_state.heap;
    const uint32_t size = static_cast<uint32_t>(heap.size());
    uint32_t slot = heap[index];
    for (;;) {
        uint32_t child = 2 * index + 1;
        if (child >= size) break;
        if (child + 1 < size && earlier(heap[child + 1], heap[child])) ++child;
        if (!earlier(heap[child], slot)) break;
        heap_place(index, heap[child]);
        index = child;
    }
    heap_place(index, slot);
}

void heap_remove(uint32_t index) {
    auto& heap = clock_state.heap;
    const uint32_t removed = heap[index];
    const uint32_t last = heap.back();
    heap.pop_back();
    clock_state.slots[removed].heap_index = NOT_IN_HEAP;
    if (index == heap.size()) return;
    heap_place(index, last);
    if (index > 0 && earlier(last, heap[(index - 1) / 2])) {
        heap_sift_up(index);
    } else {
        heap_sift_down(index);
    }
}

void release_slot(uint32_t slot) {
    EventSlot& s = clock_state.slots[slot];
    s.id = NO_EVENT;
    s.action = nullptr;
    clock_state.free_slots.push_back(slot);
}

// The slot of a pending event, or NOT_IN_HEAP.
uint32_t pending_slot(EventId id) {
    if (id == NO_EVENT) return NOT_IN_HEAP;
    const uint64_t slot = id & SLOT_MASK;
    if (slot >= clock_state.slots.size()) return NOT_IN_HEAP;
    const EventSlot& s = clock_state.slots[slot];
    if (s.id != id || s.heap_index == NOT_IN_HEAP) return NOT_IN_HEAP;
    return static_cast<uint32_t>(slot);
}

// Takes the earliest event out of the heap and runs it at time `at`.
void run_earliest() {
    const uint32_t slot = clock_state.heap.front();
    EventSlot& s = clock_state.slots[slot];
    std::function<void()> action = std::move(s.action);
    if (clock_state.mode == ClockMode::Virtual && s.at > clock_state.now) {
        clock_state.now = s.at;
    }
    heap_remove(0);
    release_slot(slot);
    action();
}

// Polls the watched descriptors with a timeout (nullptr: for ever) and runs
// the callbacks of those that have input.
bool poll_watches(const timespec* timeout) {
    // The lists' storage is kept between calls (a real-time run polls
    // hundreds of times a second); a callback that polls again gets its own.
    static std::vector<pollfd> spare_fds;
    static std::vector<uint64_t> spare_generations;
    std::vector<pollfd> fds;
    std::vector<uint64_t> generations;
    fds.swap(spare_fds);
    generations.swap(spare_generations);
    fds.clear();
    generations.clear();
    for (const auto& [fd, watch] : clock_state.watches) {
        fds.push_back(pollfd{fd, POLLIN, 0});
        generations.push_back(watch.generation);
    }
    int ready = ppoll(fds.data(), fds.size(), timeout, nullptr);
    if (ready < 0) {
        if (errno == EINTR) return false;
        model_fault(std::string("poll() on the watched input failed: ") + std::strerror(errno));
    }
    bool any = false;
    for (size_t i = 0; i < fds.size() && ready > 0; ++i) {
        if (fds[i].revents == 0) continue;
        --ready;
        // A callback may have unwatched or replaced a later descriptor.
        auto it = clock_state.watches.find(fds[i].fd);
        if (it == clock_state.watches.end() || it->second.generation != generations[i]) continue;
        std::function<void()> callback = it->second.on_readable;
        callback();
        any = true;
    }
    spare_fds.swap(fds);
    spare_generations.swap(generations);
    return any;
}

timespec to_timespec(Nanoseconds ns) {
    timespec ts;
    ts.tv_sec = static_cast<time_t>(ns / NANOSECONDS_PER_SECOND);
    ts.tv_nsec = static_cast<long>(ns % NANOSECONDS_PER_SECOND);
    return ts;
}

// Virtual mode: the watched descriptors get a look without waiting once at
// least a virtual millisecond has gone by since the last look.
void check_watches_in_virtual_time() {
    if (clock_state.watches.empty() || clock_state.now < clock_state.next_fd_check) return;
    clock_state.next_fd_check = clock_state.now + NANOSECONDS_PER_MILLISECOND;
    timespec zero{0, 0};
    poll_watches(&zero);
}

void advance_virtual() {
    if (clock_state.heap.empty()) {
        if (clock_state.watches.empty()) {
            model_fault("time cannot advance: no event is scheduled and no input is watched");
        }
        // Nothing can happen but input: wait for it.
        poll_watches(nullptr);
        return;
    }
    run_earliest();
    check_watches_in_virtual_time();
}

// An event is due by the time last read off the wall clock.
bool real_event_due_already() {
    return !clock_state.heap.empty() && clock_next_event_time() <= clock_state.last_real_now;
}

bool real_event_due() {
    // Catching up on a batch needs no look at the wall clock.
    if (real_event_due_already()) return true;
    return !clock_state.heap.empty() && clock_next_event_time() <= real_now();
}

void advance_real() {
    for (;;) {
        if (real_event_due()) {
            run_earliest();
            return;
        }
        // About to sleep: devices hand over what they gathered, which may
        // schedule something due at once.  Only that is run before the
        // sleep: an event that fell due while the hooks wrote (a byte of a
        // stream that keeps pace with the wire) waits for the batch, or
        // every byte would cost a write of its own.
        run_wait_hooks();
        if (real_event_due_already()) continue;
        if (clock_state.heap.empty() && clock_state.watches.empty()) {
            model_fault("time cannot advance: no event is scheduled and no input is watched");
        }
        if (clock_state.heap.empty()) {
            if (poll_watches(nullptr)) return;
            continue;
        }
        const Nanoseconds wake_at = clock_real_wake_time();
        const Nanoseconds now = real_now();
        timespec timeout = to_timespec(wake_at > now ? wake_at - now : 0);
        if (poll_watches(&timeout)) return;
    }
}

}  // namespace

void clock_reset(ClockMode mode) {
    clock_state.mode = mode;
    clock_state.now = 0;
    clock_state.next_fd_check = 0;
    clock_state.real_start = wall_ns();
    clock_state.slipped = 0;
    clock_state.last_real_now = 0;
    clock_state.slots.clear();
    clock_state.free_slots.clear();
    clock_state.heap.clear();
    clock_state.watches.clear();
}

ClockMode clock_mode() { return clock_state.mode; }

Nanoseconds clock_now() {
    if (clock_state.mode == ClockMode::Virtual) return clock_state.now;
    return real_now();
}

Nanoseconds clock_slipped() { return clock_state.slipped; }

void clock_use_wall_clock(std::function<Nanoseconds()> source) {
    clock_state.wall_source = std::move(source);
}

ClockWaitHookId clock_on_wait(std::function<void()> hook) {
    const ClockWaitHookId id = clock_state.next_wait_hook++;
    clock_state.wait_hooks[id] = std::move(hook);
    return id;
}

void clock_remove_wait_hook(ClockWaitHookId id) { clock_state.wait_hooks.erase(id); }

EventId clock_schedule(Nanoseconds at, std::function<void()> action) {
    uint32_t slot;
    if (!clock_state.free_slots.empty()) {
        slot = clock_state.free_slots.back();
        clock_state.free_slots.pop_back();
    } else {
        if (clock_state.slots.size() > SLOT_MASK) {
            model_fault("too many clock events pending at once");
        }
        slot = static_cast<uint32_t>(clock_state.slots.size());
        clock_state.slots.emplace_back();
    }
    EventSlot& s = clock_state.slots[slot];
    s.at = at;
    s.sequence = clock_state.next_sequence++;
    s.id = (s.sequence << SLOT_BITS) | slot;
    s.wake = EventWake::Batched;
    s.action = std::move(action);
    clock_state.heap.push_back(slot);
    s.heap_index = static_cast<uint32_t>(clock_state.heap.size() - 1);
    heap_sift_up(s.heap_index);
    return s.id;
}

namespace {

EventId schedule_waking(EventWake wake, Nanoseconds at, std::function<void()> action) {
    const EventId id = clock_schedule(at, std::move(action));
    clock_state.slots[id & SLOT_MASK].wake = wake;
    return id;
}

}  // namespace

EventId clock_schedule_quiet(Nanoseconds at, std::function<void()> action) {
    return schedule_waking(EventWake::Quiet, at, std::move(action));
}

EventId clock_schedule_prompt(Nanoseconds at, std::function<void()> action) {
    return schedule_waking(EventWake::Prompt, at, std::move(action));
}

EventId clock_schedule_in(Nanoseconds delay, std::function<void()> action) {
    return clock_schedule(clock_now() + delay, std::move(action));
}

void clock_cancel(EventId id) {
    const uint32_t slot = pending_slot(id);
    if (slot == NOT_IN_HEAP) return;
    heap_remove(clock_state.slots[slot].heap_index);
    release_slot(slot);
}

bool clock_is_scheduled(EventId id) { return pending_slot(id) != NOT_IN_HEAP; }

Nanoseconds clock_real_wake_time() {
    // Late by up to a batch, never early: the events due meanwhile run
    // together when it ends.  A prompt event is woken for at its time.
    // The heap holds a handful of events and this runs once a sleep.
    bool found = false;
    Nanoseconds wake = 0;
    for (uint32_t slot : clock_state.heap) {
        const EventSlot& e = clock_state.slots[slot];
        if (e.wake == EventWake::Quiet) continue;
        const Nanoseconds t = e.wake == EventWake::Prompt ? e.at : e.at + CLOCK_REAL_WAKE_BATCH;
        if (!found || t < wake) wake = t;
        found = true;
    }
    return found ? wake : clock_next_event_time() + CLOCK_REAL_WAKE_BATCH;
}

size_t clock_pending_events() { return clock_state.heap.size(); }

Nanoseconds clock_next_event_time() {
    if (clock_state.heap.empty()) return 0;
    return clock_state.slots[clock_state.heap.front()].at;
}

void clock_watch_fd(int fd, std::function<void()> on_readable) {
    clock_state.watches[fd] = Watch{std::move(on_readable), clock_state.next_watch_generation++};
}

void clock_unwatch_fd(int fd) { clock_state.watches.erase(fd); }

bool clock_poll_fds(int timeout_ms) {
    if (clock_state.watches.empty()) return false;
    if (timeout_ms < 0) return poll_watches(nullptr);
    timespec timeout = to_timespec(static_cast<Nanoseconds>(timeout_ms) * NANOSECONDS_PER_MILLISECOND);
    return poll_watches(&timeout);
}

void clock_advance_to_next_event() {
    if (clock_state.mode == ClockMode::Virtual) {
        advance_virtual();
    } else {
        advance_real();
    }
}

void clock_run_until(Nanoseconds t) {
    if (clock_state.mode == ClockMode::Virtual) {
        while (!clock_state.heap.empty() && clock_next_event_time() <= t) {
            run_earliest();
            cpu_deliver_interrupts();
        }
        if (clock_state.now < t) clock_state.now = t;
        return;
    }
    for (;;) {
        const Nanoseconds now = clock_now();
        if (!clock_state.heap.empty() && clock_next_event_time() <= now &&
            clock_next_event_time() <= t) {
            run_earliest();
            cpu_deliver_interrupts();
            continue;
        }
        if (now >= t) {
            run_wait_hooks();
            return;
        }
        Nanoseconds wake = t;
        if (!clock_state.heap.empty() && clock_next_event_time() < wake) {
            wake = clock_next_event_time();
        }
        run_wait_hooks();
        if (!clock_state.heap.empty() && clock_next_event_time() <= clock_now()) continue;
        timespec timeout = to_timespec(wake - now);
        if (clock_state.watches.empty()) {
            nanosleep(&timeout, nullptr);
        } else {
            poll_watches(&timeout);
        }
        cpu_deliver_interrupts();
    }
}

void clock_run_for(Nanoseconds duration) { clock_run_until(clock_now() + duration); }

}  // namespace vantor::pc

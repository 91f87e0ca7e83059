// The PC model's time base.
//
// Every device keeps time in nanoseconds on this one clock and acts through
// events scheduled on it: a byte finishing on the line, the next timer tick,
// the modem's own timers.  In virtual mode time stands still between events
// and jumps straight to the next one, so a long download runs in a fraction
// of a second and every run is repeatable.  In real mode time is the wall
// clock (since the last clock_reset) and waiting for the next event sleeps in
// poll() on the watched file descriptors, so input wakes the machine early.
//
// Real mode keeps two promises of real hardware:
//   - never faster than the wall clock: no event runs before its time, and
//     when the host falls behind (descheduled, stopped, slowed), the
//     model's time slips instead of racing to catch up.  Time may run at
//     most CLOCK_REAL_LATENESS_LIMIT past the earliest pending event; what
//     the host lost beyond that is given up for good, so every wait of the
//     program lasts at least as long on the wall clock as on a PC, and
//     stays exact in the model's time.
//   - cheap: a wait for an event sleeps up to CLOCK_REAL_WAKE_BATCH past
//     it, so the events of those milliseconds run together in one
//     wake-up (input still wakes the machine at once), and the wait hooks
//     run before every sleep, so what a device gathered meanwhile leaves
//     in one system call; what falls due while they run waits for the
//     next batch.
#ifndef VANTOR_HOST_CLOCK_H
#define VANTOR_HOST_CLOCK_H

#include <cstddef>
#include <cstdint>
#include <functional>

namespace vantor::pc {

using Nanoseconds = uint64_t;
constexpr Nanoseconds NANOSECONDS_PER_SECOND = 1'000'000'000;
constexpr Nanoseconds NANOSECONDS_PER_MILLISECOND = 1'000'000;

enum class ClockMode { Virtual, Real };

// Real mode: how long past its event a wake-up may come, and how far past
// the earliest pending event time may run before it slips (a batch plus
// 4 ms for a host that wakes a little late).  The batch sets what a real-
// time download costs: every sleep and wake-up costs the host tens of
// microseconds whatever it does (60 to 130 on a virtual machine), so a
// wake-up every 12 ms rather than every 5 ms more than halves the CPU time
// of a download.
constexpr Nanoseconds CLOCK_REAL_WAKE_BATCH = 12 * NANOSECONDS_PER_MILLISECOND;
constexpr Nanoseconds CLOCK_REAL_LATENESS_LIMIT = CLOCK_REAL_WAKE_BATCH + 4 * NANOSECONDS_PER_MILLISECOND;

// Names one scheduled event.  Ids are never reused, not even across
// clock_reset, so cancelling a stale id is always harmless.
using EventId = uint64_t;
constexpr EventId NO_EVENT = 0;

// Starts time again at 0 in the given mode; drops every event and every
// watched descriptor.
void clock_reset(ClockMode mode);
ClockMode clock_mode();

// The current time.  In virtual mode it is the time of the event that ran
// last (or that clock_run_until reached); in real mode the wall clock less
// the time slipped so far, never more than CLOCK_REAL_LATENESS_LIMIT past
// the earliest pending event, and never less than it was.
Nanoseconds clock_now();
// Real mode: the wall-clock time given up so far because the host was late.
Nanoseconds clock_slipped();

// Real mode reads the wall clock through `source` (nanoseconds, any
// origin, never decreasing); an empty function restores CLOCK_MONOTONIC.
// Takes effect at the next clock_reset.  For tests that make the host's
// clock jump.
void clock_use_wall_clock(std::function<Nanoseconds()> source);

// Real mode: `hook` runs every time the clock is about to sleep, before
// it works out how long to.  Hooks stay until removed, across clock_reset.
using ClockWaitHookId = uint64_t;
ClockWaitHookId clock_on_wait(std::function<void()> hook);
void clock_remove_wait_hook(ClockWaitHookId id);

// Schedules `action` to run at time `at`.  Events due at the same time run
// in the order they were scheduled.  A time already past runs at the next
// advance without moving time backwards.
EventId clock_schedule(Nanoseconds at, std::function<void()> action);
EventId clock_schedule_in(Nanoseconds delay, std::function<void()> action);
// An event that runs in time order like any other, but for which a sleeping
// host is not woken in real mode: it runs when the clock wakes for a later
// event or for input, before that.  For a change nothing can see until then
// (a request line falling that rises again before anything is served).
EventId clock_schedule_quiet(Nanoseconds at, std::function<void()> action);
// An event for which a sleeping host is woken at its own time in real mode,
// not a batch after: for a device that holds something back until then.
EventId clock_schedule_prompt(Nanoseconds at, std::function<void()> action);
// Forgets a pending event; an id that has run or was cancelled is ignored.
void clock_cancel(EventId id);
bool clock_is_scheduled(EventId id);

// Real mode: when a sleep would end: a batch after the earliest event that
// wakes the host, or at a prompt event's time if that comes sooner.  Only
// meaningful when an event is pending.
Nanoseconds clock_real_wake_time();

size_t clock_pending_events();
// Time of the earliest pending event; only meaningful when one is pending.
Nanoseconds clock_next_event_time();

// Watches a descriptor for input.  `on_readable` runs whenever poll() says
// the descriptor is readable or has hung up or failed; it must read the
// input or unwatch the descriptor, or it is called again at once.
// Watching a descriptor again replaces its callback.
void clock_watch_fd(int fd, std::function<void()> on_readable);
void clock_unwatch_fd(int fd);

// Polls the watched descriptors once, waiting up to timeout_ms (0: do not
// wait, -1: wait for input), runs the callbacks of those with input and
// says whether any ran.  Time does not advance in virtual mode.
bool clock_poll_fds(int timeout_ms);

// Runs the next event.  Virtual mode: time jumps to it (watched descriptors
// are checked without waiting, at least once per virtual millisecond).
// Real mode: runs it at once if it is due, else runs the wait hooks and
// sleeps in poll() until it is (up to CLOCK_REAL_WAKE_BATCH later), running
// the input callbacks instead if input comes first.  No interrupts are delivered here;
// hw_relax does that around this call.  With nothing pending and nothing
// watched time could never move again: a model fault.
void clock_advance_to_next_event();

// For tests and tools: runs every event due up to time `t`, delivering
// interrupts after each one, then leaves the clock at `t`.
void clock_run_until(Nanoseconds t);
void clock_run_for(Nanoseconds duration);

}  // namespace vantor::pc

#endif

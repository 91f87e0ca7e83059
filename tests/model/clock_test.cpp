// The clock's events, in virtual and in real time.
#include "model_fixture.h"

#include <unistd.h>

#include <string>
#include <vector>

#include "bios/bios.h"
#include "../support/jumping_wall_clock.h"

namespace {

// A fresh machine whose clock then starts again empty (no timer ticks), so
// only the test's own events are pending.
class ClockTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        clock_reset(ClockMode::Virtual);
    }
};
using ClockDeathTest = ClockTest;
using ClockRealTest = ModelTest;

TEST_F(ClockTest, EventsRunInTimeOrderAndEqualTimesInSchedulingOrder) {
    std::string order;
    clock_schedule(300, [&] { order += 'c'; });
    clock_schedule(100, [&] { order += 'a'; });
    clock_schedule(200, [&] { order += '1'; });
    clock_schedule(200, [&] { order += '2'; });
    clock_schedule(200, [&] { order += '3'; });
    clock_schedule(100, [&] {
        order += 'b';
        // Scheduled from inside an event for "now": runs after those due.
        clock_schedule(clock_now(), [&] { order += 'n'; });
    });
    clock_run_until(1000);
    EXPECT_EQ(order, "abn123c");
    EXPECT_EQ(clock_now(), 1000u);
}

TEST_F(ClockTest, CancelRemovesOnlyThePendingEventAndStaleIdsAreHarmless) {
    clock_reset(ClockMode::Virtual);
    std::string order;
    const EventId a = clock_schedule(10, [&] { order += 'a'; });
    const EventId b = clock_schedule(20, [&] { order += 'b'; });
    clock_schedule(30, [&] { order += 'c'; });
    clock_cancel(b);
    EXPECT_FALSE(clock_is_scheduled(b));
    clock_run_until(15);
    EXPECT_FALSE(clock_is_scheduled(a));
    // Both ids are stale now; their slots may be reused by new events.
    const EventId d = clock_schedule(40, [&] { order += 'd'; });
    clock_cancel(a);
    clock_cancel(b);
    EXPECT_TRUE(clock_is_scheduled(d));
    clock_run_until(100);
    EXPECT_EQ(order, "acd");
    // Ids survive a reset as stale ones.
    const EventId e = clock_schedule(200, [&] { order += 'e'; });
    clock_reset(ClockMode::Virtual);
    const EventId f = clock_schedule(5, [&] { order += 'f'; });
    clock_cancel(e);
    EXPECT_TRUE(clock_is_scheduled(f));
    EXPECT_NE(e, f);
}

TEST_F(ClockTest, ManyEventsInRandomOrderComeOutSorted) {
    clock_reset(ClockMode::Virtual);
    std::vector<Nanoseconds> seen;
    uint32_t x = 12345;
    std::vector<EventId> ids;
    for (int i = 0; i < 2000; ++i) {
        x = x * 1103515245 + 12345;
        const Nanoseconds at = (x >> 8) % 100000;
        ids.push_back(clock_schedule(at, [&seen] { seen.push_back(clock_now()); }));
    }
    for (size_t i = 0; i < ids.size(); i += 3) clock_cancel(ids[i]);
    clock_run_until(100000);
    EXPECT_EQ(seen.size(), 2000u - 667u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

TEST_F(ClockTest, VirtualAdvanceJumpsToTheNextEvent) {
    clock_reset(ClockMode::Virtual);
    bool ran = false;
    clock_schedule(5 * NANOSECONDS_PER_SECOND, [&] { ran = true; });
    clock_advance_to_next_event();
    EXPECT_TRUE(ran);
    EXPECT_EQ(clock_now(), 5 * NANOSECONDS_PER_SECOND);
}

TEST_F(ClockDeathTest, VirtualTimeWithNothingToWaitForIsAModelFault) {
    clock_reset(ClockMode::Virtual);
    EXPECT_EXIT(clock_advance_to_next_event(), ::testing::ExitedWithCode(MODEL_FAULT_EXIT_CODE),
                "time cannot advance");
}

TEST_F(ClockTest, WatchedInputIsSeenInVirtualTime) {
    clock_reset(ClockMode::Virtual);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string got;
    clock_watch_fd(fds[0], [&] {
        char c;
        if (read(fds[0], &c, 1) == 1) got += c;
    });
    for (Nanoseconds t = 1; t <= 10; ++t) clock_schedule(t * NANOSECONDS_PER_MILLISECOND, [] {});
    ASSERT_EQ(write(fds[1], "k", 1), 1);
    clock_advance_to_next_event();
    EXPECT_EQ(got, "k");
    EXPECT_FALSE(clock_poll_fds(0));
    clock_unwatch_fd(fds[0]);
    close(fds[0]);
    close(fds[1]);
}

// Real time: no timing is asserted, only order and that input wakes poll().
TEST_F(ClockRealTest, TicksFireInOrderOnTheWallClock) {
    MachineSettings s = quiet_machine();
    s.clock = ClockMode::Real;
    machine_reset(s);
    std::vector<uint64_t> ticks;
    vectors_register_code(far_address(0x3000, 0), "test", [&] { ticks.push_back(timer_ticks()); });
    vectors_set(0x1C, far_address(0x3000, 0));
    while (ticks.size() < 5) hw_relax();
    EXPECT_EQ(ticks, (std::vector<uint64_t>{1, 2, 3, 4, 5}));
    EXPECT_GE(clock_now(), timer_tick_time(5));
}

TEST_F(ClockRealTest, InputWakesTheWaitBeforeTheNextEvent) {
    clock_reset(ClockMode::Real);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    bool woke = false;
    bool late_event = false;
    clock_watch_fd(fds[0], [&] {
        char c;
        (void)!read(fds[0], &c, 1);
        woke = true;
    });
    clock_schedule(60 * NANOSECONDS_PER_SECOND, [&] { late_event = true; });
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    clock_advance_to_next_event();
    EXPECT_TRUE(woke);
    EXPECT_FALSE(late_event);
    close(fds[0]);
    close(fds[1]);
}

// A stream that keeps pace with the wire, as a UART's bytes do: each
// event schedules the next one a frame after its own time.  A hand-over
// before the sleep that takes longer than a frame (a slow write) must not
// make every following byte a wake-up and a hand-over of its own: the
// events that fell due meanwhile wait for the batch and then run together.
TEST_F(ClockRealTest, EventsDueWhileTheWaitHooksRanWaitForTheBatch) {
    constexpr Nanoseconds FRAME = 86'806;  // 8N1 at 115200 bit/s
    constexpr int EVENTS = 20;
    support::JumpingWallClock wall;
    clock_reset(ClockMode::Real);
    int ran = 0;
    std::function<void(Nanoseconds)> byte_ends = [&](Nanoseconds at) {
        clock_schedule(at, [&, at] {
            if (++ran < EVENTS) byte_ends(at + FRAME);
        });
    };
    byte_ends(clock_now() + FRAME);
    int hand_overs = 0;
    const ClockWaitHookId hook = clock_on_wait([&] {
        ++hand_overs;
        wall.jump(2 * FRAME);
    });
    while (ran < EVENTS) clock_advance_to_next_event();
    clock_remove_wait_hook(hook);
    // 20 frames are 1.7 ms, well inside one batch: one hand-over before
    // the first byte and at most a couple after the batch.
    EXPECT_LE(hand_overs, 3);
}

// A wake-up comes a batch after the earliest event that wakes the host, or
// at a prompt event's own time when that is sooner; a quiet event is not
// woken for.
TEST_F(ClockRealTest, AWakeUpComesABatchAfterItsEventOrAtAPromptEvent) {
    constexpr Nanoseconds MILLISECOND = NANOSECONDS_PER_MILLISECOND;
    static_assert(CLOCK_REAL_WAKE_BATCH == 12 * MILLISECOND);
    struct Event {
        enum { Batched, Prompt, Quiet } kind;
        Nanoseconds at;
    };
    struct Case {
        const char* what;
        std::vector<Event> events;
        Nanoseconds wake;
    };
    const Case cases[] = {
        {"a batch after the event", {{Event::Batched, 100 * MILLISECOND}}, 112 * MILLISECOND},
        {"a prompt event sooner than the batch ends",
         {{Event::Batched, 100 * MILLISECOND}, {Event::Prompt, 105 * MILLISECOND}},
         105 * MILLISECOND},
        {"a prompt event later than the batch ends",
         {{Event::Batched, 100 * MILLISECOND}, {Event::Prompt, 120 * MILLISECOND}},
         112 * MILLISECOND},
        {"a prompt event alone", {{Event::Prompt, 40 * MILLISECOND}}, 40 * MILLISECOND},
        {"a quiet event before a prompt one",
         {{Event::Quiet, 10 * MILLISECOND}, {Event::Prompt, 40 * MILLISECOND}},
         40 * MILLISECOND},
    };
    for (const Case& c : cases) {
        clock_reset(ClockMode::Real);
        for (const Event& e : c.events) {
            if (e.kind == Event::Batched) clock_schedule(e.at, [] {});
            if (e.kind == Event::Prompt) clock_schedule_prompt(e.at, [] {});
            if (e.kind == Event::Quiet) clock_schedule_quiet(e.at, [] {});
        }
        EXPECT_EQ(clock_real_wake_time(), c.wake) << c.what;
    }
}

// A quiet event does not wake a sleeping host: the wake-up comes for the
// next event that does, the quiet one runs first, and being long overdue by
// then it makes the model's time give nothing up.
TEST_F(ClockRealTest, AQuietEventWaitsForTheNextWakeUpAndRunsFirst) {
    constexpr Nanoseconds MILLISECOND = NANOSECONDS_PER_MILLISECOND;
    clock_reset(ClockMode::Real);
    std::vector<std::string> ran;
    clock_schedule_quiet(MILLISECOND, [&] { ran.push_back("quiet"); });
    clock_schedule(200 * MILLISECOND, [&] { ran.push_back("wakes"); });
    EXPECT_EQ(clock_real_wake_time(), 200 * MILLISECOND + CLOCK_REAL_WAKE_BATCH);
    while (ran.size() < 2) clock_advance_to_next_event();
    EXPECT_EQ(ran, (std::vector<std::string>{"quiet", "wakes"}));
    // Judged by the quiet event, the lateness limit would have given up
    // some 195 ms.
    EXPECT_LT(clock_slipped(), 100 * MILLISECOND);
}

// A wall clock that stands where the test puts it, for as long as it lives.
class StoppedWallClock {
public:
    StoppedWallClock() { clock_use_wall_clock([this] { return at; }); }
    ~StoppedWallClock() { clock_use_wall_clock(nullptr); }
    StoppedWallClock(const StoppedWallClock&) = delete;
    StoppedWallClock& operator=(const StoppedWallClock&) = delete;
    Nanoseconds at = 0;
};

// A host that ran the model late: time runs at most 16 ms (a wake-up's
// 12 ms batch and 4 ms) past the earliest pending event that wakes the
// host, and the rest of the wall time is given up.
TEST_F(ClockRealTest, TimeRunsAtMost16MsPastTheEarliestWakingEventAndTheRestSlips) {
    constexpr Nanoseconds MILLISECOND = NANOSECONDS_PER_MILLISECOND;
    constexpr Nanoseconds NOTHING = UINT64_MAX;
    struct Case {
        const char* what;
        Nanoseconds quiet_event, event, wall;  // in milliseconds
        Nanoseconds now, slipped;
    };
    const Case cases[] = {
        {"within the limit", NOTHING, 10, 20, 20, 0},
        {"at the limit", NOTHING, 10, 26, 26, 0},
        {"a millisecond past it", NOTHING, 10, 27, 26, 1},
        {"a second late", NOTHING, 10, 1000, 26, 974},
        {"judged by the event that wakes, not a quiet one before it", 1, 10, 1000, 26, 974},
        {"nothing pending: the wall clock as it is", NOTHING, NOTHING, 1000, 1000, 0},
    };
    StoppedWallClock wall;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        wall.at = 0;
        clock_reset(ClockMode::Real);
        if (c.quiet_event != NOTHING) clock_schedule_quiet(c.quiet_event * MILLISECOND, [] {});
        if (c.event != NOTHING) clock_schedule(c.event * MILLISECOND, [] {});
        wall.at = c.wall * MILLISECOND;
        EXPECT_EQ(clock_now(), c.now * MILLISECOND);
        EXPECT_EQ(clock_slipped(), c.slipped * MILLISECOND);
    }
}

struct JumpCase {
    const char* name;
    uint32_t ticks_before_jump;  // of the wait's four
};

class ClockWallJumpTest : public ModelTest, public ::testing::WithParamInterface<JumpCase> {};

// The program waits four ticks by the BIOS tick count.  However far the
// host's clock jumps, the ticks after the jump still come one period apart
// on it: the model's time slips instead of running the overdue ticks back
// to back, and the count stays exact.  Of the time lost, the model takes
// back no more than the lateness a batched wake-up may catch up on, so the
// n ticks after the jump take at least n - 1 periods less that lateness
// (as on a PC, where a wait that starts just before a tick is that tick
// shorter).
TEST_P(ClockWallJumpTest, AWaitNeverEndsSoonerOnTheWallClockThanOnAPc) {
    constexpr uint32_t WAIT_TICKS = 4;
    constexpr Nanoseconds JUMP = NANOSECONDS_PER_SECOND;
    const Nanoseconds period = timer_tick_time(1);
    support::JumpingWallClock wall;
    MachineSettings s = quiet_machine();
    s.clock = ClockMode::Real;
    machine_reset(s);

    const uint32_t start = bios_tick_count();
    Nanoseconds jumped_at = 0;
    for (;;) {
        const uint32_t waited = bios_tick_count() - start;
        if (jumped_at == 0 && waited == GetParam().ticks_before_jump) {
            wall.jump(JUMP);
            jumped_at = wall.now();
        }
        if (waited >= WAIT_TICKS) break;
        hw_relax();
    }
    const Nanoseconds after_jump = wall.now() - jumped_at;
    const uint32_t ticks_after_jump = WAIT_TICKS - GetParam().ticks_before_jump;
    EXPECT_GE(after_jump, (ticks_after_jump - 1) * period - CLOCK_REAL_LATENESS_LIMIT);
    EXPECT_EQ(bios_tick_count() - start, WAIT_TICKS);
    // The jump itself is given up, less at most a tick and the lateness a
    // batched wake-up may catch up on.
    EXPECT_GE(clock_slipped(), JUMP - period - CLOCK_REAL_LATENESS_LIMIT);
    EXPECT_EQ(timer_ticks(), bios_tick_count());
}

INSTANTIATE_TEST_SUITE_P(Jumps, ClockWallJumpTest,
                         ::testing::Values(JumpCase{"before_the_wait", 0},
                                           JumpCase{"during_the_wait", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

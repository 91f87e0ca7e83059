// The host's clock made to jump, as when the host stops the process or
// falls behind: the wall clock the PC model's real mode reads becomes the
// monotonic clock plus an offset the test moves forward.  Made before the
// machine is reset (the clock reads its start from it); gone, it gives the
// clock back its own source.
#ifndef VANTOR_TESTS_SUPPORT_JUMPING_WALL_CLOCK_H
#define VANTOR_TESTS_SUPPORT_JUMPING_WALL_CLOCK_H

#include <time.h>

#include "devices/clock.h"

namespace support {

class JumpingWallClock {
public:
    JumpingWallClock() {
        vantor::pc::clock_use_wall_clock([this] { return monotonic() + offset_; });
    }
    ~JumpingWallClock() { vantor::pc::clock_use_wall_clock(nullptr); }
    JumpingWallClock(const JumpingWallClock&) = delete;
    JumpingWallClock& operator=(const JumpingWallClock&) = delete;

    void jump(vantor::pc::Nanoseconds by) { offset_ += by; }
    // The clock as the model reads it.
    vantor::pc::Nanoseconds now() const { return monotonic() + offset_; }
    // The clock that did not jump: the far end's.
    static vantor::pc::Nanoseconds monotonic() {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<vantor::pc::Nanoseconds>(ts.tv_sec) * vantor::pc::NANOSECONDS_PER_SECOND +
               static_cast<vantor::pc::Nanoseconds>(ts.tv_nsec);
    }

private:
    vantor::pc::Nanoseconds offset_ = 0;
};

}  // namespace support

#endif

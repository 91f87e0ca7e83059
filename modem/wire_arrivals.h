// When the bytes of a link that carries no bit rate (a pty, a TCP
// connection) could have ended on a wire.
//
// Such a link hands bytes over in reads whose timing says little: a burst
// may have come at the line rate while this process was busy, or the
// sender may have written several at once.  Each byte is dated at the line
// rate counting from the end of the byte before it: no sooner than one
// frame after it, and, after a quiet line, as if the bytes of the read had
// come back to back with the last one ending at the read.  A byte never
// looks closer to the one before than a frame, so bytes that came at the
// line rate never look like a burst; one that came faster than the line
// could carry it is dated after the read, when it would have ended.  But
// never more than WIRE_MOST_FRAMES_AHEAD frames after its read: a sender
// that far ahead of the line (an emulator that does not pace its port) is
// sending a burst, and the modem must see it as one to pace it with XOFF.
#ifndef VANTOR_MODEM_WIRE_ARRIVALS_H
#define VANTOR_MODEM_WIRE_ARRIVALS_H

#include <cstddef>
#include <vector>

#include "modem_surroundings.h"

namespace vantor::modem {

// About twice what a sender that keeps its bytes in flight within 184 (the
// PC model on a real line) can be ahead.
constexpr ModemTime WIRE_MOST_FRAMES_AHEAD = 384;

class WireArrivals {
public:
    // The end of each of the `count` bytes of a read made at `read_at`,
    // with `frame` the time one byte takes on the line.
    std::vector<ModemTime> date(size_t count, ModemTime read_at, ModemTime frame);
    // The line starts afresh (a new session): nothing came before.
    void clear() { any_ = false; }

private:
    bool any_ = false;
    ModemTime last_ = 0;  // the end of the last byte dated
};

}  // namespace vantor::modem

#endif

// When the bytes of a link that carries no bit rate (a pty, a TCP
// connection) could have ended on a wire.
//
// Such a link hands bytes over in reads whose timing says little: a burst
// may have come at the line rate while this process was busy, or the
// sender may have written several at once.  The link is taken as a wire
// that starts carrying bytes when they are handed over: each byte is dated
// at the line rate counting from the end of the byte before it, and no
// sooner than a frame after the earliest the read's input can have come
// (when the process last found the link empty, or just before input woke
// it).  A sender that writes what its UART shifted out in batches (the PC
// model on a real line) so keeps the line busy from one batch to the next,
// as a real wire carrying those writes would, and its short last batch
// follows on with no gap; bytes that waited for a process that ran late
// are not taken to have come late.  A byte never looks closer to the one
// before than a frame, so bytes that came at the line rate never look like
// a burst; one that came faster than the line could carry it is dated when
// it would have ended.  But never more than WIRE_MOST_FRAMES_AHEAD frames
// after its read: a sender that far ahead of the line (an emulator that
// does not pace its port) is sending a burst, and the modem must see it as
// one to pace it with XOFF.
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
    // The end of each of the `count` bytes of a read made at `read_at`
    // whose input came no sooner than `since`, with `frame` the time one
    // byte takes on the line.
    std::vector<ModemTime> date(size_t count, ModemTime since, ModemTime read_at, ModemTime frame);
    // The line starts afresh (a new session): nothing came before.
    void clear() { last_ = 0; }

private:
    ModemTime last_ = 0;  // the end of the last byte dated; 0 before any
};

}  // namespace vantor::modem

#endif

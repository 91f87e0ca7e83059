#include "wire_arrivals.h"

#include <algorithm>

namespace vantor::modem {

std::vector<ModemTime> WireArrivals::date(size_t count, ModemTime read_at, ModemTime frame) {
    std::vector<ModemTime> ends(count);
    for (size_t i = 0; i < count; ++i) {
        // Back to back up to the read, unless that is too soon after the
        // byte before.
        const ModemTime behind = frame * static_cast<ModemTime>(count - 1 - i);
        ModemTime end = read_at > behind ? read_at - behind : 0;
        if (any_) end = std::max(end, last_ + frame);
        end = std::min(end, read_at + WIRE_MOST_FRAMES_AHEAD * frame);
        ends[i] = end;
        last_ = end;
        any_ = true;
    }
    return ends;
}

}  // namespace vantor::modem

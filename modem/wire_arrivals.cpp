#include "wire_arrivals.h"

#include <algorithm>

namespace vantor::modem {

std::vector<ModemTime> WireArrivals::date(size_t count, ModemTime since, ModemTime read_at, ModemTime frame) {
    std::vector<ModemTime> ends(count);
    for (size_t i = 0; i < count; ++i) {
        // On the wire once it can have come and the byte before has ended.
        const ModemTime start = std::max(last_, std::min(since, read_at));
        const ModemTime end = std::min(start + frame, read_at + WIRE_MOST_FRAMES_AHEAD * frame);
        ends[i] = end;
        last_ = end;
    }
    return ends;
}

}  // namespace vantor::modem

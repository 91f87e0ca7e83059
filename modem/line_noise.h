// Line noise for soak tests: each byte is lost, or arrives with one bit
// inverted, with a set probability.  The generator is a fixed 64-bit
// mixing function seeded by the settings, so a run can be repeated exactly
// on any machine.
#ifndef VANTOR_MODEM_LINE_NOISE_H
#define VANTOR_MODEM_LINE_NOISE_H

#include <cstdint>
#include <optional>

namespace vantor::modem {

class LineNoise {
public:
    LineNoise(double probability, uint64_t key);

    bool active() const { return threshold_ != 0; }
    // The byte as it comes out of the noisy line, or nothing if it is lost.
    std::optional<uint8_t> pass(uint8_t byte);

    uint64_t lost() const { return lost_; }
    uint64_t flipped() const { return flipped_; }

private:
    uint64_t next();

    uint64_t state_;
    uint64_t threshold_;  // a byte is hit when next() < threshold_
    uint64_t lost_ = 0;
    uint64_t flipped_ = 0;
};

}  // namespace vantor::modem

#endif

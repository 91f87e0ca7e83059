#include "line_noise.h"

#include <cmath>

namespace vantor::modem {

LineNoise::LineNoise(double probability, uint64_t key) : state_(key) {
    if (probability <= 0) threshold_ = 0;
    else if (probability >= 1) threshold_ = UINT64_MAX;
    else threshold_ = static_cast<uint64_t>(std::ldexp(probability, 64));
}

// SplitMix64: a well-mixed sequence from a plain counter.
uint64_t LineNoise::next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::optional<uint8_t> LineNoise::pass(uint8_t byte) {
    if (!active() || next() >= threshold_) return byte;
    uint64_t how = next();
    if (how & 1) {
        ++lost_;
        return std::nullopt;
    }
    ++flipped_;
    return static_cast<uint8_t>(byte ^ (1u << ((how >> 1) % 8)));
}

}  // namespace vantor::modem

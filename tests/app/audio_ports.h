// Line-in and line-out ends for the application's tests: a line-in whose
// every frame names its own index, a sine line-in, and a line-out that keeps
// what arrives. Samples cross as 18-bit converter values, left-justified.
#pragma once
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/audio_port.h"

namespace boardsim::app_test {

inline int32_t to_port(int32_t v18) { return static_cast<int32_t>(static_cast<uint32_t>(v18) << 14); }
inline int32_t from_port(int32_t v) { return v >> 14; }

// Frame n: left n mod 100000 + 1, right its negative, so any run of frames
// tells where in the stream it came from.
class IndexedLineIn : public AudioSource {
public:
    static int32_t left(uint64_t n) { return static_cast<int32_t>(n % 100000) + 1; }
    static int32_t right(uint64_t n) { return -left(n); }
    void set_rate(unsigned hz) override { rate = hz; }
    AudioFrame next(uint64_t cycle) override {
        if (keep_cycles) cycles.push_back(cycle);
        AudioFrame f{to_port(left(produced)), to_port(right(produced))};
        ++produced;
        return f;
    }
    unsigned rate = 0;
    uint64_t produced = 0;
    bool keep_cycles = true;
    std::vector<uint64_t> cycles;  // when frame n was taken (while keep_cycles)
};

// A sine of `amplitude` (18-bit units) and a period of `period` frames, on
// both channels, truncated toward zero.
class SineLineIn : public AudioSource {
public:
    SineLineIn(double amplitude, unsigned period) : amplitude_(amplitude), period_(period) {}
    int32_t value(uint64_t n) const {
        return static_cast<int32_t>(amplitude_ * std::sin(2 * M_PI * double(n % period_) / period_));
    }
    void set_rate(unsigned) override {}
    AudioFrame next(uint64_t) override {
        int32_t v = to_port(value(n_++));
        return {v, v};
    }

private:
    double amplitude_;
    unsigned period_;
    uint64_t n_ = 0;
};

class LineOut : public AudioSink {
public:
    void set_rate(unsigned hz) override { rate = hz; }
    void put(uint64_t cycle, const AudioFrame& frame) override {
        cycles.push_back(cycle);
        frames.push_back(frame);
    }
    // Index of the first frame put at or after `cycle`.
    size_t first_at(uint64_t cycle) const {
        size_t i = 0;
        while (i < cycles.size() && cycles[i] < cycle) ++i;
        return i;
    }
    unsigned rate = 0;
    std::vector<uint64_t> cycles;
    std::vector<AudioFrame> frames;
};

}  // namespace boardsim::app_test

// Line-in and line-out ends for the application's tests: a line-in whose
// every frame names its own index, a sine line-in, and a line-out that keeps
// what arrives (the harness's TestAudioSink). Samples cross as 18-bit converter values, left-justified.
#pragma once
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/audio_port.h"
#include "harness/harness.h"

namespace boardsim::app_test {

inline int32_t to_port(int32_t v18) { return static_cast<int32_t>(static_cast<uint32_t>(v18) << 14); }
inline int32_t from_port(int32_t v) { return v >> 14; }

// Frame n: left n mod kPeriod + 1, right its negative, so any run of frames
// tells where in the stream it came from (modulo kPeriod frames, 2.7 s).
class IndexedLineIn : public AudioSource {
public:
    static constexpr uint64_t kPeriod = 131000;
    static int32_t left(uint64_t n) { return static_cast<int32_t>(n % kPeriod) + 1; }
    // The index, modulo kPeriod, of a frame whose left word is `left`.
    static uint64_t index_of(int32_t left) { return static_cast<uint64_t>(left - 1); }
    static uint64_t after(uint64_t index, uint64_t frames) { return (index + frames) % kPeriod; }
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

// Index of the first frame line out got at or after `cycle`.
inline size_t first_at(const TestAudioSink& out, uint64_t cycle) {
    size_t i = 0;
    while (i < out.cycles.size() && out.cycles[i] < cycle) ++i;
    return i;
}

}  // namespace boardsim::app_test

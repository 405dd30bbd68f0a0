// The level of what passes through a line: the peak and the RMS of all
// samples of both channels, against full scale (so a full-scale square wave
// is 0 dBFS both ways, a full-scale sine peaks at 0 and has an RMS of -3.0).
// Passes every call on to the next sink, when there is one, so it can sit
// in front of a file or a capture.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "core/audio_port.h"

namespace boardsim {

class AudioLevel : public AudioSink {
public:
    explicit AudioLevel(AudioSink* next = nullptr) : next_(next) {}

    void set_rate(unsigned hz) override {
        rate_ = hz;
        if (next_) next_->set_rate(hz);
    }
    void put(uint64_t cycle, const AudioFrame& f) override {
        add(f.left);
        add(f.right);
        ++frames_;
        if (next_) next_->put(cycle, f);
    }

    uint64_t frames() const { return frames_; }
    unsigned rate() const { return rate_; }
    // -infinity for silence (or no frames).
    double peak_dbfs() const { return to_db(static_cast<double>(peak_)); }
    double rms_dbfs() const {
        if (frames_ == 0) return -INFINITY;
        return to_db(std::sqrt(sum_squares_ / static_cast<double>(2 * frames_)));
    }

private:
    void add(int32_t v) {
        uint64_t a = static_cast<uint64_t>(std::llabs(static_cast<long long>(v)));
        if (a > peak_) peak_ = a;
        double d = static_cast<double>(v);
        sum_squares_ += d * d;
    }
    static double to_db(double magnitude) {
        if (magnitude <= 0) return -INFINITY;
        return 20.0 * std::log10(magnitude / 2147483648.0);
    }

    AudioSink* next_;
    unsigned rate_ = 0;
    uint64_t frames_ = 0;
    uint64_t peak_ = 0;
    double sum_squares_ = 0;
};

}  // namespace boardsim

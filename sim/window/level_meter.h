// The audio levels the window shows: the peaks of the frames passing on
// line in and line out since the window last looked.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/audio_port.h"

namespace boardsim {

class PeakMeter {
public:
    void see(const AudioFrame& f) {
        peak_[0] = std::max(peak_[0], magnitude(f.left));
        peak_[1] = std::max(peak_[1], magnitude(f.right));
    }
    // The peaks since the last call, 0..1 of full scale; starts over.
    std::array<float, 2> take() {
        std::array<float, 2> r = {float(peak_[0]) / 2147483648.0f, float(peak_[1]) / 2147483648.0f};
        peak_ = {0, 0};
        return r;
    }

private:
    static uint32_t magnitude(int32_t v) { return v < 0 ? uint32_t(0) - uint32_t(v) : uint32_t(v); }
    std::array<uint32_t, 2> peak_ = {0, 0};
};

// Passes every frame on to each sink given (nullptr entries are skipped)
// and through the meter.
class MeteredSink : public AudioSink {
public:
    MeteredSink(PeakMeter& meter, std::vector<AudioSink*> sinks) : meter_(meter), sinks_(std::move(sinks)) {}
    void set_rate(unsigned hz) override {
        for (AudioSink* s : sinks_)
            if (s) s->set_rate(hz);
    }
    void put(uint64_t cycle, const AudioFrame& f) override {
        meter_.see(f);
        for (AudioSink* s : sinks_)
            if (s) s->put(cycle, f);
    }

private:
    PeakMeter& meter_;
    std::vector<AudioSink*> sinks_;
};

// The frames of `source` (silence when it is nullptr), through the meter.
class MeteredSource : public AudioSource {
public:
    MeteredSource(PeakMeter& meter, AudioSource* source) : meter_(meter), source_(source) {}
    void set_rate(unsigned hz) override {
        if (source_) source_->set_rate(hz);
    }
    AudioFrame next(uint64_t cycle) override {
        AudioFrame f = source_ ? source_->next(cycle) : AudioFrame{};
        meter_.see(f);
        return f;
    }

private:
    PeakMeter& meter_;
    AudioSource* source_;
};

}  // namespace boardsim

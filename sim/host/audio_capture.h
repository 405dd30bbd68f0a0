// Line out kept in memory, for tests: every frame with the board cycle it
// was converted at, and the rate it was converted at.
#pragma once
#include <cstdint>
#include <vector>

#include "core/audio_port.h"

namespace boardsim {

class AudioCapture : public AudioSink {
public:
    struct Stamped {
        uint64_t cycle;
        AudioFrame frame;
        unsigned rate;
    };

    void set_rate(unsigned hz) override { rate_ = hz; }
    void put(uint64_t cycle, const AudioFrame& frame) override { frames_.push_back({cycle, frame, rate_}); }

    unsigned rate() const { return rate_; }
    const std::vector<Stamped>& stamped() const { return frames_; }
    // The frames alone, in order.
    std::vector<AudioFrame> frames() const {
        std::vector<AudioFrame> out;
        out.reserve(frames_.size());
        for (const Stamped& s : frames_) out.push_back(s.frame);
        return out;
    }
    void clear() { frames_.clear(); }

private:
    unsigned rate_ = 0;
    std::vector<Stamped> frames_;
};

}  // namespace boardsim

// The board's audio host ports: where the codec's output mix goes and where
// its line input comes from. Frames cross at the board time they are
// converted, so a run with the same inputs gives the same audio.
#pragma once
#include <cstdint>

namespace boardsim {

// One stereo frame as a converter holds it, left-justified in 32 bits: full
// scale is -2^31 .. 2^31-1 whatever the converter's width, and a converter of
// fewer bits leaves the bits below its width zero. (libsndfile's int calls
// use the same convention, so files need no scaling of their own.)
struct AudioFrame {
    int32_t left = 0;
    int32_t right = 0;
    bool operator==(const AudioFrame& o) const { return left == o.left && right == o.right; }
    bool operator!=(const AudioFrame& o) const { return !(*this == o); }
};

// Takes the DAC's frames, one per conversion, in order.
class AudioSink {
public:
    virtual ~AudioSink() = default;
    // The converter's rate changed (the codec's rate register); the frames
    // that follow are at this rate. Called once before the first frame.
    virtual void set_rate(unsigned hz) = 0;
    virtual void put(uint64_t cycle, const AudioFrame& frame) = 0;
};

// Gives the ADC's frames, one per conversion, in order.
class AudioSource {
public:
    virtual ~AudioSource() = default;
    virtual void set_rate(unsigned hz) = 0;
    virtual AudioFrame next(uint64_t cycle) = 0;
};

}  // namespace boardsim

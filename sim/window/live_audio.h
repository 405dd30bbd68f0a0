// Live sound: the codec's line out played on the host's sound device, and
// the host's capture device as line in, through SDL audio. The board hands
// over frames at board time; the device takes them at its own pace from a
// small jitter buffer between the two.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "core/audio_port.h"

namespace boardsim {

// Frames on their way from the board to the device (or back), shared by
// the board's thread and the device's callback.
//
// Decided here: playback starts once `target` frames are buffered (the
// jitter buffer), and starts over that way after the device found the buffer
// empty (each such time is one starvation, and the missing frames play as
// silence). When the board runs ahead and more than `ceiling` frames pile up
// the oldest go, down to `target` (counted as dropped), so the sound never
// lags far behind the picture.
class FrameFifo {
public:
    FrameFifo(size_t target, size_t ceiling) : target_(target), ceiling_(ceiling) {}

    void set_levels(size_t target, size_t ceiling);
    void push(const AudioFrame& f);
    // Fills `count` frames; returns how many came from the buffer (the rest
    // are silence).
    size_t pop(AudioFrame* out, size_t count);
    void clear();

    size_t level() const;
    uint64_t frames_pushed() const;
    uint64_t frames_popped() const;
    uint64_t starvations() const;
    uint64_t dropped() const;

private:
    mutable std::mutex m_;
    std::deque<AudioFrame> q_;
    size_t target_, ceiling_;
    bool priming_ = true;
    uint64_t pushed_ = 0, popped_ = 0, starvations_ = 0, dropped_ = 0;
};

// The codec's line out to a sound device. The device is (re)opened at the
// rate the codec runs at, so it plays the converter's own frames and SDL
// does whatever conversion the hardware needs.
class LiveLineOut : public AudioSink {
public:
    // Opens (or reopens) the device at a rate; false when there is none. The
    // real one is SdlAudioDevice; tests give their own.
    using Opener = std::function<bool(unsigned hz)>;

    static constexpr unsigned kJitterMs = 80, kCeilingMs = 300;

    explicit LiveLineOut(Opener opener) : opener_(std::move(opener)) {}

    void set_rate(unsigned hz) override;
    void put(uint64_t cycle, const AudioFrame& frame) override;

    // The device side: interleaved left/right words (AUDIO_S32 layout).
    void fill(int32_t* interleaved, size_t frames);

    unsigned rate() const { return rate_; }
    bool playing() const { return device_ok_; }
    const FrameFifo& fifo() const { return fifo_; }

private:
    Opener opener_;
    unsigned rate_ = 0;
    bool device_ok_ = false;
    FrameFifo fifo_{0, 0};
};

// The host's capture device as the codec's line in: what it recorded, at the
// codec's rate; silence until the first frames arrive and whenever the
// capture falls behind.
class LiveLineIn : public AudioSource {
public:
    using Opener = std::function<bool(unsigned hz)>;
    explicit LiveLineIn(Opener opener) : opener_(std::move(opener)) {}

    void set_rate(unsigned hz) override;
    AudioFrame next(uint64_t cycle) override;

    // The device side: interleaved left/right words that were recorded.
    void recorded(const int32_t* interleaved, size_t frames);

    unsigned rate() const { return rate_; }
    bool recording() const { return device_ok_; }
    const FrameFifo& fifo() const { return fifo_; }

private:
    Opener opener_;
    unsigned rate_ = 0;
    bool device_ok_ = false;
    FrameFifo fifo_{0, 0};
};

// One SDL audio device, playback or capture, in the stereo 32-bit format of
// the host ports. Opening closes the device opened before.
class SdlAudioDevice {
public:
    enum class Direction { Playback, Capture };
    SdlAudioDevice(Direction direction, std::function<void(int32_t*, size_t)> callback);
    ~SdlAudioDevice();
    SdlAudioDevice(const SdlAudioDevice&) = delete;
    SdlAudioDevice& operator=(const SdlAudioDevice&) = delete;

    // False, with the reason in error(), when no device could be opened.
    bool open(unsigned hz);
    void close();
    const std::string& error() const { return error_; }
    unsigned opened_rate() const { return opened_rate_; }

private:
    static void trampoline(void* self, uint8_t* stream, int len);

    Direction direction_;
    std::function<void(int32_t*, size_t)> callback_;
    uint32_t device_ = 0;
    bool subsystem_ = false;
    unsigned opened_rate_ = 0;
    std::string error_;
};

}  // namespace boardsim

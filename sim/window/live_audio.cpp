/*
 * Carries audio frames between the board's thread and SDL's audio callback through a mutex-guarded
 * queue, one for each direction. For playback, put pushes frames and fill pops them inside the
 * callback; for capture, recorded pushes and next pops one frame at a time. set_rate empties the
 * queue and sizes it for the new rate before it calls the opener, and put and next use the queue
 * only after the opener has reported success.
 */
#include "window/live_audio.h"

#include <SDL2/SDL.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace boardsim {

namespace {

// The sound libraries under SDL print their own complaints (a missing card,
// an unknown PCM) straight to stderr; boardsim says what matters once, in
// its own words, so they are kept off the terminal while a device opens.
class QuietStderr {
public:
    QuietStderr() {
        // Text still buffered has to reach the real stderr before descriptor 2 is redirected.
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        int null = ::open("/dev/null", O_WRONLY);
        // Redirects only when the old descriptor was saved, since the destructor could not restore
        // it otherwise. Descriptor 2 then refers to /dev/null by itself, so the extra one can be
        // closed.
        if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
        if (null >= 0) ::close(null);
    }
    ~QuietStderr() {
        if (saved_ < 0) return;
        dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    // A copy would restore and close the same saved descriptor twice.
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved_ = -1;
};

}  // namespace

// ---- FrameFifo --------------------------------------------------------------

void FrameFifo::set_levels(size_t target, size_t ceiling) {
    std::lock_guard<std::mutex> l(m_);
    target_ = target;
    // With the ceiling never below the target, the subtraction in push cannot wrap around.
    ceiling_ = std::max(ceiling, target);
}

void FrameFifo::push(const AudioFrame& f) {
    std::lock_guard<std::mutex> l(m_);
    q_.push_back(f);
    ++pushed_;
    // At 48 kHz the target is 3840 frames and the ceiling 14400: frame 14401 makes the oldest
    // 10561 go, leaving 3840.
    if (q_.size() > ceiling_) {
        size_t drop = q_.size() - target_;
        q_.erase(q_.begin(), q_.begin() + static_cast<std::ptrdiff_t>(drop));
        dropped_ += drop;
    }
}

size_t FrameFifo::pop(AudioFrame* out, size_t count) {
    std::lock_guard<std::mutex> l(m_);
    // At least one frame is required even for a target of 0; otherwise an empty queue would end
    // priming and count a starvation at once.
    if (priming_ && q_.size() >= std::max<size_t>(target_, 1)) priming_ = false;
    size_t n = 0;
    if (!priming_) {
        n = std::min(count, q_.size());
        std::copy(q_.begin(), q_.begin() + static_cast<std::ptrdiff_t>(n), out);
        q_.erase(q_.begin(), q_.begin() + static_cast<std::ptrdiff_t>(n));
        popped_ += n;
        // Going back to priming makes one gap count once: the pops that follow return silence
        // without counting until the target is reached again.
        if (n < count) {
            ++starvations_;
            priming_ = true;
        }
    }
    std::fill(out + n, out + count, AudioFrame{});
    return n;
}

void FrameFifo::clear() {
    // The counters keep running across a clear; only the frames and the priming state start over.
    std::lock_guard<std::mutex> l(m_);
    q_.clear();
    priming_ = true;
}

size_t FrameFifo::level() const {
    std::lock_guard<std::mutex> l(m_);
    return q_.size();
}
uint64_t FrameFifo::frames_pushed() const {
    std::lock_guard<std::mutex> l(m_);
    return pushed_;
}
uint64_t FrameFifo::frames_popped() const {
    std::lock_guard<std::mutex> l(m_);
    return popped_;
}
uint64_t FrameFifo::starvations() const {
    std::lock_guard<std::mutex> l(m_);
    return starvations_;
}
uint64_t FrameFifo::dropped() const {
    std::lock_guard<std::mutex> l(m_);
    return dropped_;
}

namespace {
// Multiplies before dividing to keep the fraction: 44100 Hz and 80 ms give 3528 frames, not 44 *
// 80 = 3520.
size_t frames_in_ms(unsigned hz, unsigned ms) { return size_t(hz) * ms / 1000; }
}  // namespace

// ---- LiveLineOut ------------------------------------------------------------

void LiveLineOut::set_rate(unsigned hz) {
    // A failed open is tried again on the next call, even at the same rate.
    if (hz == rate_ && device_ok_) return;
    rate_ = hz;
    fifo_.clear();
    fifo_.set_levels(frames_in_ms(hz, kJitterMs), frames_in_ms(hz, kCeilingMs));
    device_ok_ = opener_ && opener_(hz);
}

void LiveLineOut::put(uint64_t, const AudioFrame& frame) {
    if (device_ok_) fifo_.push(frame);
}

void LiveLineOut::fill(int32_t* interleaved, size_t frames) {
    constexpr size_t kChunk = 256;
    AudioFrame buf[kChunk];
    while (frames > 0) {
        // Works through a fixed stack buffer, so a request for 512 frames becomes two pops of 256.
        size_t n = std::min(frames, kChunk);
        fifo_.pop(buf, n);
        for (size_t i = 0; i < n; ++i) {
            *interleaved++ = buf[i].left;
            *interleaved++ = buf[i].right;
        }
        frames -= n;
    }
}

// ---- LiveLineIn -------------------------------------------------------------

void LiveLineIn::set_rate(unsigned hz) {
    if (hz == rate_ && device_ok_) return;
    rate_ = hz;
    fifo_.clear();
    fifo_.set_levels(frames_in_ms(hz, LiveLineOut::kJitterMs), frames_in_ms(hz, LiveLineOut::kCeilingMs));
    device_ok_ = opener_ && opener_(hz);
}

AudioFrame LiveLineIn::next(uint64_t) {
    AudioFrame f;
    // An empty queue yields a silent frame and restarts priming, so silence lasts until the jitter
    // buffer has filled again.
    if (device_ok_) fifo_.pop(&f, 1);
    return f;
}

void LiveLineIn::recorded(const int32_t* interleaved, size_t frames) {
    for (size_t i = 0; i < frames; ++i) fifo_.push(AudioFrame{interleaved[2 * i], interleaved[2 * i + 1]});
}

// ---- SdlAudioDevice ---------------------------------------------------------

SdlAudioDevice::SdlAudioDevice(Direction direction, std::function<void(int32_t*, size_t)> callback)
    : direction_(direction), callback_(std::move(callback)) {}

SdlAudioDevice::~SdlAudioDevice() {
    // The device has to be closed before the audio subsystem it belongs to is released.
    close();
    if (subsystem_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void SdlAudioDevice::trampoline(void* self, uint8_t* stream, int len) {
    auto* d = static_cast<SdlAudioDevice*>(self);
    // SDL gives the length in bytes; a frame is two 4-byte words, so 4096 bytes are 512 frames.
    d->callback_(reinterpret_cast<int32_t*>(stream), static_cast<size_t>(len) / (2 * sizeof(int32_t)));
}

bool SdlAudioDevice::open(unsigned hz) {
    close();
    // Stays in force until the function returns, on the failure paths too.
    QuietStderr quiet;
    if (!subsystem_) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            error_ = SDL_GetError();
            return false;
        }
        subsystem_ = true;
    }
    SDL_AudioSpec want;
    std::memset(&want, 0, sizeof want);
    want.freq = static_cast<int>(hz);
    want.format = AUDIO_S32SYS;
    want.channels = 2;
    want.samples = 512;  // about 11 ms at 48 kHz
    want.callback = &SdlAudioDevice::trampoline;
    want.userdata = this;
    SDL_AudioSpec got;
    const int capture = direction_ == Direction::Capture ? 1 : 0;
    // No changes allowed: SDL converts to what the hardware takes.
    device_ = SDL_OpenAudioDevice(nullptr, capture, &want, &got, 0);
    if (device_ == 0) {
        error_ = SDL_GetError();
        return false;
    }
    opened_rate_ = static_cast<unsigned>(got.freq);
    // SDL opens a device paused; the callback starts running only from here.
    SDL_PauseAudioDevice(device_, 0);
    return true;
}

void SdlAudioDevice::close() {
    // Id 0 stands for no device, so closing twice does nothing more.
    if (device_ != 0) SDL_CloseAudioDevice(device_);
    device_ = 0;
    opened_rate_ = 0;
}

}  // namespace boardsim

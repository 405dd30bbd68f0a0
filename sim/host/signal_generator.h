// The built-in line-in signals, as a user names them on the command line:
//
//   tone:HZ[:DBFS]         a sine of HZ hertz, peak DBFS (default -6) on both channels
//   sweep:F1-F2:SECONDS    a sine gliding from F1 to F2 hertz in SECONDS, at -6 dBFS,
//                          on an exponential path (each octave takes the same time),
//                          starting over at F1 after each sweep
//   noise[:SEED]           white noise, uniform within -6 dBFS, each channel its own,
//                          from a fixed generator (seed 1 unless given): the same every run
//   silence                zeros
//
// Frequencies are from above 0 to 24000 Hz (half the codec's highest rate;
// at a lower rate a tone above half that rate folds back, as on a real
// converter fed without a filter). Levels are at most 0 dBFS. The phase
// runs on from frame to frame, so a rate change does not click.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/audio_port.h"

namespace boardsim {

struct SignalSpec {
    enum class Kind { Tone, Sweep, Noise, Silence };
    Kind kind = Kind::Silence;
    double hz = 0;  // tone; sweep start
    double hz_end = 0;  // sweep end
    double seconds = 0;  // sweep length
    double dbfs = -6.0;  // peak level
    uint64_t seed = 1;  // noise
};

// Whether `text` is written as a generator (starts with one of the names
// above), whatever follows: a line-in argument that does is taken as one.
bool looks_like_signal_spec(std::string_view text);
// nullopt when `text` is not one of the forms above.
std::optional<SignalSpec> parse_signal_spec(std::string_view text);
// The forms, for messages.
extern const char* const kSignalSpecForms;

class SignalGenerator : public AudioSource {
public:
    explicit SignalGenerator(const SignalSpec& spec);
    void set_rate(unsigned hz) override;
    AudioFrame next(uint64_t cycle) override;

    unsigned rate() const { return rate_; }

private:
    int32_t sine(double hz);
    int32_t tone_sample();
    int32_t noise_sample();

    SignalSpec spec_;
    unsigned rate_ = 48000;
    double amplitude_;  // of full scale, 2^31 - 1
    double phase_ = 0;  // in turns, 0 <= phase < 1
    // A tone turns its sine and cosine on by one step's rotation, taking
    // them afresh from the phase every kToneResync samples.
    static constexpr unsigned kToneResync = 256;
    unsigned tone_left_ = 0;  // samples before the next fresh start
    double tone_sin_ = 0, tone_cos_ = 1, step_sin_ = 0, step_cos_ = 1;
    uint64_t frame_ = 0;  // frames since the start of this sweep
    uint64_t sweep_frames_ = 0;
    uint64_t noise_state_;
};

}  // namespace boardsim

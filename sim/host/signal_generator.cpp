/*
 * Turns a signal's text form into a SignalSpec, then makes stereo frames from it one call at a
 * time. The parser fills in the fields its form names and leaves the others at their defaults; the
 * generator derives its amplitude and noise state from them once, and its sweep length again at
 * each rate change. Tone and sweep advance a shared phase, while noise advances its own state. A
 * rate change must come through set_rate(), which keeps the step and sweep position matched to the
 * rate.
 */
#include "host/signal_generator.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "core/number_text.h"

namespace boardsim {

namespace {

constexpr double kMaxHz = 24000.0;
constexpr double kFullScale = 2147483647.0;
constexpr double kTwoPi = 6.283185307179586476925286766559;

// A whole string as a finite decimal number (a minus allowed: levels).
std::optional<double> parse_real(std::string_view text) { return parse_decimal(text, true); }

std::optional<double> parse_hz(std::string_view text) {
    auto v = parse_real(text);
    // Zero has to be refused: next() divides by a sweep's start frequency.
    if (!v || *v <= 0 || *v > kMaxHz) return std::nullopt;
    return v;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// splitmix64: small, fast, and the same numbers on every host.
uint64_t splitmix64(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace

const char* const kSignalSpecForms = "tone:HZ[:DBFS], sweep:F1-F2:SECONDS, noise[:SEED] or silence";

// The name must end the text or be followed by a colon, so "tone" and "tone:x" match but
// "tones.wav" does not. A match does not mean that parse_signal_spec() will accept the text.
bool looks_like_signal_spec(std::string_view text) {
    for (std::string_view name : {"tone", "sweep", "noise", "silence"})
        if (starts_with(text, name) && (text.size() == name.size() || text[name.size()] == ':')) return true;
    return false;
}

std::optional<SignalSpec> parse_signal_spec(std::string_view text) {
    SignalSpec spec;
    if (text == "silence") return spec;
    if (text == "noise" || starts_with(text, "noise:")) {
        spec.kind = SignalSpec::Kind::Noise;
        if (text.size() > 5) {
            const WholeNumber seed = parse_whole_number(text.substr(6), UINT64_MAX);
            if (!seed.ok) return std::nullopt;
            spec.seed = seed.value;
        }
        return spec;
    }
    if (starts_with(text, "tone:")) {
        spec.kind = SignalSpec::Kind::Tone;
        std::string_view rest = text.substr(5);
        size_t colon = rest.find(':');
        // Without a second colon the count is npos, which takes all of the rest. "tone:440:-12"
        // gives 440 here and -12 below.
        auto hz = parse_hz(rest.substr(0, colon));
        if (!hz) return std::nullopt;
        spec.hz = *hz;
        if (colon != std::string_view::npos) {
            auto db = parse_real(rest.substr(colon + 1));
            if (!db || *db > 0) return std::nullopt;
            spec.dbfs = *db;
        }
        return spec;
    }
    if (starts_with(text, "sweep:")) {
        spec.kind = SignalSpec::Kind::Sweep;
        std::string_view rest = text.substr(6);
        size_t colon = rest.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        std::string_view range = rest.substr(0, colon);
        size_t dash = range.find('-');
        if (dash == std::string_view::npos) return std::nullopt;
        auto f1 = parse_hz(range.substr(0, dash));
        auto f2 = parse_hz(range.substr(dash + 1));
        auto seconds = parse_real(rest.substr(colon + 1));
        // The upper limit also keeps seconds times rate well inside 64 bits: 1e6 s at 48000 Hz is
        // 4.8e10 frames. F2 may lie below F1, which glides downwards.
        if (!f1 || !f2 || !seconds || *seconds <= 0 || *seconds > 1e6) return std::nullopt;
        spec.hz = *f1;
        spec.hz_end = *f2;
        spec.seconds = *seconds;
        return spec;
    }
    return std::nullopt;
}

SignalGenerator::SignalGenerator(const SignalSpec& spec)
    : spec_(spec), amplitude_(std::pow(10.0, spec.dbfs / 20.0)), noise_state_(spec.seed) {
    // Works out the sweep length for the default rate, so next() has a nonzero divisor even if no
    // rate is ever set.
    set_rate(rate_);
}

void SignalGenerator::set_rate(unsigned hz) {
    if (hz == 0) return;
    // A sweep keeps its place in time across a rate change.
    if (sweep_frames_ != 0) frame_ = static_cast<uint64_t>(static_cast<double>(frame_) * hz / rate_);
    // Assigned only after the rescaling above, which needs the old rate: frame 24000 at 48000 Hz
    // becomes 12000 at 24000 Hz.
    rate_ = hz;
    tone_left_ = 0;  // the step changes with the rate
    // At least one frame, since a very short sweep would round to zero and next() divides by this.
    sweep_frames_ = std::max<uint64_t>(1, static_cast<uint64_t>(std::llround(spec_.seconds * hz)));
}

int32_t SignalGenerator::sine(double hz) {
    double v = std::sin(kTwoPi * phase_) * amplitude_ * kFullScale;
    phase_ += hz / rate_;
    phase_ -= std::floor(phase_);
    return static_cast<int32_t>(std::lround(v));
}

// The same sine as sine(spec_.hz), to within a few units in the last place
// of the double before rounding: between fresh starts from the phase, each
// sample rotates the last by the step.
int32_t SignalGenerator::tone_sample() {
    if (tone_left_ == 0) {
        tone_sin_ = std::sin(kTwoPi * phase_);
        tone_cos_ = std::cos(kTwoPi * phase_);
        const double step = kTwoPi * (spec_.hz / rate_);
        step_sin_ = std::sin(step);
        step_cos_ = std::cos(step);
        tone_left_ = kToneResync;
    }
    const double v = tone_sin_ * amplitude_ * kFullScale;
    // Held in a temporary because the cosine's update still needs the old sine.
    const double s = tone_sin_ * step_cos_ + tone_cos_ * step_sin_;
    tone_cos_ = tone_cos_ * step_cos_ - tone_sin_ * step_sin_;
    tone_sin_ = s;
    --tone_left_;
    // The phase advances although the rotation makes the samples, so the next fresh start
    // continues the wave where it stands.
    phase_ += spec_.hz / rate_;
    phase_ -= std::floor(phase_);
    return static_cast<int32_t>(std::lround(v));
}

int32_t SignalGenerator::noise_sample() {
    // The top 32 bits as a signed value, scaled to the level.
    auto raw = static_cast<int32_t>(static_cast<uint32_t>(splitmix64(noise_state_) >> 32));
    return static_cast<int32_t>(std::lround(raw * amplitude_));
}

AudioFrame SignalGenerator::next(uint64_t) {
    switch (spec_.kind) {
        case SignalSpec::Kind::Silence: return {};
        case SignalSpec::Kind::Tone: {
            int32_t v = tone_sample();
            return {v, v};
        }
        case SignalSpec::Kind::Sweep: {
            double t = static_cast<double>(frame_) / static_cast<double>(sweep_frames_);
            // Halfway through a sweep from 100 to 1600 Hz, t is 0.5 and the frequency 100 * 16^0.5
            // = 400 Hz.
            double hz = spec_.hz * std::pow(spec_.hz_end / spec_.hz, t);
            if (++frame_ >= sweep_frames_) frame_ = 0;
            int32_t v = sine(hz);
            return {v, v};
        }
        case SignalSpec::Kind::Noise: {
            // Both channels draw from one state, left first; another order would change what a
            // seed produces.
            int32_t l = noise_sample();
            int32_t r = noise_sample();
            return {l, r};
        }
    }
    return {};
}

}  // namespace boardsim

/*
 * Models the codec as a register file plus a fixed-point mixer that reads its settings from it.
 * Writes pass through a table of reset values and writable bits, and the two converter rates are
 * then re-derived from the registers. For each conversion the caller runs stereo_mix() first and
 * passes its result to line_out() and record(). These three are const and keep nothing between
 * frames, so a register write takes effect on the next call.
 */
#include "dev/ac97_codec.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace boardsim {

namespace {

// Reset value and writable bits of each register, by address / 2. A
// register with neither is one the codec does not have: it reads 0000h.
struct RegisterBits {
    uint16_t reset;
    uint16_t writable;
};

// Registers not set here stay {0, 0}, and that alone makes them read 0000h and ignore writes.
constexpr std::array<RegisterBits, Ac97Codec::kRegisters> make_register_bits() {
    std::array<RegisterBits, Ac97Codec::kRegisters> s{};
    auto set = [&s](unsigned reg, uint16_t reset, uint16_t writable) { s[reg >> 1] = {reset, writable}; };
    set(Ac97Codec::kReset, 0x0150, 0x0000);
    set(Ac97Codec::kMasterVolume, 0x8000, 0xBF3F);
    set(Ac97Codec::kHeadphoneVolume, 0x8000, 0xBF3F);
    set(Ac97Codec::kMonoVolume, 0x8000, 0x803F);
    set(Ac97Codec::kPcBeepVolume, 0x0000, 0x9FFE);
    set(Ac97Codec::kPhoneVolume, 0x8008, 0x801F);
    set(Ac97Codec::kMicVolume, 0x8008, 0x805F);
    for (unsigned r : {Ac97Codec::kLineInVolume, Ac97Codec::kCdVolume, Ac97Codec::kVideoVolume, Ac97Codec::kAuxInVolume,
                       Ac97Codec::kPcmOutVolume})
        set(r, 0x8808, 0x9F1F);
    set(Ac97Codec::kRecordSelect, 0x0000, 0x0707);
    set(Ac97Codec::kRecordGain, 0x8000, 0x8F0F);
    set(Ac97Codec::kGeneralPurpose, 0x0000, 0x8380);
    set(Ac97Codec::kPowerdown, 0x0000, 0xFF00);  // ready bits 3:0 are computed
    set(Ac97Codec::kExtAudioId, 0x0801, 0x0030);
    set(Ac97Codec::kExtAudioControl, 0x0000, Ac97Codec::kVra);
    set(Ac97Codec::kFrontDacRate, 0xBB80, 0xFFFF);
    set(Ac97Codec::kAdcRate, 0xBB80, 0xFFFF);
    set(Ac97Codec::kVendorId1, 0x4253, 0x0000);
    set(Ac97Codec::kVendorId2, 0x4D01, 0x0000);
    return s;
}

constexpr std::array<RegisterBits, Ac97Codec::kRegisters> kRegisterBits = make_register_bits();

// Must stay in ascending order: closest_rate() relies on it to settle ties.
constexpr unsigned kSupportedRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000};

constexpr uint16_t kMute = 0x8000;
constexpr uint16_t kPr0 = 0x0100, kPr1 = 0x0200, kPr2 = 0x0400, kPr3 = 0x0800;

// Adds half a step before the shift, so an exact half rounds towards plus infinity: 2.5 gives 3
// and -1.5 gives -1.
int64_t round_q24(int64_t v) { return (v + (int64_t{1} << 23)) >> 24; }

// Left (bits 13:8) and right (5:0) attenuation of a master-type register.
void master_gains(uint16_t v, int64_t& l, int64_t& r) {
    // clang-format off
    if (v & kMute) { l = r = 0; return; }
    // clang-format on
    l = Ac97Codec::gain_q24(-int((v >> 8) & 0x3F));
    r = Ac97Codec::gain_q24(-int(v & 0x3F));
}

// Left (12:8) and right (4:0) gain of a mixer input: 08h is 0 dB.
void mixer_gains(uint16_t v, int64_t& l, int64_t& r) {
    // clang-format off
    if (v & kMute) { l = r = 0; return; }
    // clang-format on
    l = Ac97Codec::gain_q24(8 - int((v >> 8) & 0x1F));
    // Field 00h gives 8 steps (+12 dB) and 1Fh gives 8 - 31 = -23 steps (-34.5 dB).
    r = Ac97Codec::gain_q24(8 - int(v & 0x1F));
}

}  // namespace

int64_t Ac97Codec::gain_q24(int steps) {
    // Steps from -63 (-94.5 dB) to +15 (+22.5 dB) cover every register.
    static const std::array<int64_t, 79> table = [] {
        std::array<int64_t, 79> t{};
        for (int i = 0; i < 79; ++i) t[i] = std::llround(std::ldexp(std::pow(10.0, 1.5 * (i - 63) / 20.0), 24));
        t[63] = int64_t{1} << 24;  // 0 dB exactly
        return t;
    }();
    // Keeps the index within 0..78; a request outside the range gets the nearest end of the table.
    steps = std::clamp(steps, -63, 15);
    return table[steps + 63];
}

// Example: 19025 lies 3025 from both 16000 and 22050, and the later 22050 replaces 16000. 0 gives
// 8000, and anything above 48000 gives 48000.
unsigned Ac97Codec::closest_rate(unsigned hz) {
    unsigned best = kSupportedRates[0];
    for (unsigned r : kSupportedRates) {
        unsigned d = r > hz ? r - hz : hz - r;
        unsigned bd = best > hz ? best - hz : hz - best;
        if (d <= bd) best = r;  // ascending order: a tie goes to the higher
    }
    return best;
}

void Ac97Codec::reset() {
    for (unsigned i = 0; i < kRegisters; ++i) regs_[i] = kRegisterBits[i].reset;
    // The epoch is not cleared, and it moves only if a rate was not 48000 before. During
    // construction the members already hold 48000, so it stays 0.
    update_rates();
}

uint16_t Ac97Codec::read(unsigned reg) const {
    reg &= 0x7F;
    if (reg & 1) return 0;
    uint16_t v = regs_[reg >> 1];
    // The stored bits 3:0 are always 0, so the ready bits can simply be ORed in. With PR2 alone
    // set (0400h) the result is 040Bh: ANL is missing, the other three are ready.
    if (reg == kPowerdown) {
        if (!(v & (kPr3))) v |= 0x8;  // REF
        if (!(v & (kPr2 | kPr3))) v |= 0x4;  // ANL
        if (!(v & kPr1)) v |= 0x2;  // DAC
        if (!(v & kPr0)) v |= 0x1;  // ADC
    }
    return v;
}

void Ac97Codec::write(unsigned reg, uint16_t v) {
    reg &= 0x7F;
    if (reg & 1) return;
    if (reg == kReset) {
        reset();
        return;
    }
    const RegisterBits& bits = kRegisterBits[reg >> 1];
    uint16_t& r = regs_[reg >> 1];
    if (reg == kFrontDacRate || reg == kAdcRate) {
        // VRA must therefore be set before a rate is written; an earlier rate write is lost, not
        // remembered.
        if (!(regs_[kExtAudioControl >> 1] & kVra)) return;  // fixed at 48000
        r = static_cast<uint16_t>(closest_rate(v));
    } else {
        // Read-only bits keep their stored value: FFFFh written to the master volume stores BF3Fh.
        r = static_cast<uint16_t>((r & ~bits.writable) | (v & bits.writable));
        // Tests the value just stored. The rate registers must be put back before update_rates(),
        // which looks only at them and not at VRA.
        if (reg == kExtAudioControl && !(r & kVra)) {
            regs_[kFrontDacRate >> 1] = 0xBB80;
            regs_[kAdcRate >> 1] = 0xBB80;
        }
    }
    update_rates();
}

void Ac97Codec::update_rates() {
    unsigned dac = regs_[kFrontDacRate >> 1], adc = regs_[kAdcRate >> 1];
    // Rewriting the current rate leaves the epoch alone, and a write that changes both rates bumps
    // it once.
    if (dac != dac_rate_ || adc != adc_rate_) {
        dac_rate_ = dac;
        adc_rate_ = adc;
        ++rate_epoch_;
    }
}

// Saturates instead of wrapping. The inputs are 64-bit because a boosted sum can exceed the 18-bit
// range.
Ac97Frame Ac97Codec::clip(int64_t l, int64_t r) {
    auto c = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, kMinSample, kFullScale)); };
    return {c(l), c(r)};
}

Ac97Frame Ac97Codec::stereo_mix(const Ac97Frame& pcm, const Ac97Frame& line) const {
    uint16_t pd = regs_[kPowerdown >> 1];
    if (pd & (kPr2 | kPr3)) return {};
    int64_t pl, pr, ll, lr;
    mixer_gains(regs_[kPcmOutVolume >> 1], pl, pr);
    // Only the PCM path goes silent with the DAC down; the line input still reaches the mix.
    if (pd & kPr1) pl = pr = 0;
    mixer_gains(regs_[kLineInVolume >> 1], ll, lr);
    return clip(round_q24(pcm.left * pl + line.left * ll), round_q24(pcm.right * pr + line.right * lr));
}

// Has no powerdown test of its own: with the mixer down, silence comes from the zero frame
// stereo_mix() returns.
Ac97Frame Ac97Codec::line_out(const Ac97Frame& mix) const {
    int64_t l, r;
    master_gains(regs_[kMasterVolume >> 1], l, r);
    return clip(round_q24(mix.left * l), round_q24(mix.right * r));
}

Ac97Frame Ac97Codec::record(const Ac97Frame& line, const Ac97Frame& mix) const {
    if (regs_[kPowerdown >> 1] & kPr0) return {};
    uint16_t gain = regs_[kRecordGain >> 1];
    if (gain & kMute) return {};
    uint16_t sel = regs_[kRecordSelect >> 1];
    auto source = [&](unsigned s, bool left) -> int64_t {
        switch (s) {
            case kSourceLineIn: return left ? line.left : line.right;
            case kSourceStereoMix: return left ? mix.left : mix.right;
            // The division truncates towards zero, so a sum of -3 gives -1.
            case kSourceMonoMix: return (int64_t{mix.left} + mix.right) / 2;
            default: return 0;  // mic, CD, video, aux, phone: nothing is connected
        }
    };
    int64_t gl = gain_q24(int((gain >> 8) & 0xF)), gr = gain_q24(int(gain & 0xF));
    // Each side picks its own source: select 0405h records the line input on the left and the
    // stereo mix on the right. The mix is taken before the master volume, which thus does not
    // affect recording.
    return clip(round_q24(source((sel >> 8) & 7, true) * gl), round_q24(source(sel & 7, false) * gr));
}

}  // namespace boardsim

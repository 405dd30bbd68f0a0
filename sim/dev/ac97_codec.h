// The board's audio codec: an AC'97 2.3 two-channel audio codec with
// variable-rate audio, 18-bit converters, a line input and a line output.
#pragma once
#include <cstdint>

namespace boardsim {

// One stereo frame as the converters hold it: 18-bit two's-complement
// values (-131072 .. 131071) in 32-bit integers.
struct Ac97Frame {
    int32_t left = 0;
    int32_t right = 0;
    bool operator==(const Ac97Frame& o) const { return left == o.left && right == o.right; }
    bool operator!=(const Ac97Frame& o) const { return !(*this == o); }
};

// The register file (64 registers of 16 bits at the even addresses 00h to
// 7Eh) with the codec's reset values, and the analogue side as far as the
// board wires it: the PCM DAC and the line input go through their volumes
// into the stereo mix, the master volume gives the line output, and the
// record select and record gain feed the ADC.
//
// What this codec has, as its registers report it:
// - 00h Reset reads 0150h: headphone output (ID4, register 04h), 18-bit DAC
//   (ID6) and 18-bit ADC (ID8); no dedicated mic ADC, no tone control, no
//   loudness, no simulated stereo, no 3D enhancement (SE = 0). Writing any
//   value resets every register to its reset value.
// - 28h Extended Audio ID reads 0801h: AC'97 2.3 (REV = 10), primary codec,
//   variable rate PCM audio (VRA). DSA (bits 5:4) are read/write as 2.3
//   defines; every other bit is read only.
// - 2Ah Extended Audio Status/Control: only VRA (bit 0) is implemented.
// - 7Ch/7Eh Vendor ID: 4253h 4D01h, "BSM" and device 01h, the vendor ID of
//   this emulator's codec (no real part has it).
// - Volumes: master (02h), headphone (04h) and mono (06h) have the full six
//   attenuation bits (0 to -94.5 dB); the mixer inputs (0Ch..18h) five gain
//   bits (+12 dB at 00h, 0 dB at 08h, -34.5 dB at 1Fh); record gain (1Ch)
//   four (0 to +22.5 dB); every one in 1.5 dB steps with its mute bit 15.
// - 26h Powerdown: EAPD and PR6..PR0 read/write; REF, ANL, DAC, ADC read
//   only and 1 unless the matching powerdown bit holds that section down
//   (PR0: ADC, PR1: DAC, PR2: mixer, PR3: mixer and reference). A section
//   that is down gives silence.
// - Registers the codec does not have (08h, 1Eh, 22h, 24h, 2Eh..3Ah, the
//   modem registers 3Ch..58h, the vendor and page registers 5Ah..7Ah) read
//   0000h and ignore writes; so do the reserved bits of the others, and the
//   odd addresses (the codec does not alias them onto the even ones).
// - Variable rate: with VRA off the rate registers 2Ch (DAC) and 32h (ADC)
//   read BB80h, writes to them are ignored and both converters run at 48000;
//   clearing VRA sets them back to BB80h. With VRA on they take the rates
//   8000, 11025, 16000, 22050, 32000, 44100 and 48000; any other value is
//   answered with the closest of these (the higher one on a tie).
// - The analogue mix is computed in fixed point on the 18-bit scale: each
//   gain is a Q24 factor (0 dB is exactly 1, so a 0 dB path is bit exact),
//   products are rounded to the nearest step, sums clip at full scale.
class Ac97Codec {
public:
    static constexpr unsigned kRegisters = 64;
    static constexpr int32_t kFullScale = 131071, kMinSample = -131072;

    // Register addresses (AC'97 names).
    enum : unsigned {
        // clang-format off
        kReset = 0x00, kMasterVolume = 0x02, kHeadphoneVolume = 0x04, kMonoVolume = 0x06,
        kMasterTone = 0x08, kPcBeepVolume = 0x0A, kPhoneVolume = 0x0C, kMicVolume = 0x0E,
        kLineInVolume = 0x10, kCdVolume = 0x12, kVideoVolume = 0x14, kAuxInVolume = 0x16,
        kPcmOutVolume = 0x18, kRecordSelect = 0x1A, kRecordGain = 0x1C, kRecordGainMic = 0x1E,
        kGeneralPurpose = 0x20, k3dControl = 0x22, kAudioIntPaging = 0x24, kPowerdown = 0x26,
        kExtAudioId = 0x28, kExtAudioControl = 0x2A, kFrontDacRate = 0x2C,
        kSurroundDacRate = 0x2E, kLfeDacRate = 0x30, kAdcRate = 0x32, kMicAdcRate = 0x34,
        kVendorId1 = 0x7C, kVendorId2 = 0x7E,
        // clang-format on
    };
    static constexpr uint16_t kVra = 0x0001;
    static constexpr unsigned kFixedRate = 48000;

    // Record select sources (field values of 1Ah).
    // clang-format off
    enum : unsigned { kSourceMic = 0, kSourceCd, kSourceVideo, kSourceAux, kSourceLineIn,
                      kSourceStereoMix, kSourceMonoMix, kSourcePhone };
    // clang-format on

    Ac97Codec() { reset(); }

    // reg is the 7-bit register address; only bits 6:0 count.
    uint16_t read(unsigned reg) const;
    void write(unsigned reg, uint16_t v);
    void reset();

    unsigned dac_rate() const { return dac_rate_; }
    unsigned adc_rate() const { return adc_rate_; }
    // Bumped by every write that changes either rate, so a controller can
    // tell cheaply whether it must re-time its streams.
    uint32_t rate_epoch() const { return rate_epoch_; }

    // The analogue side for one conversion: `pcm` is the DAC's frame, `line`
    // the line input. stereo_mix() is the mix before the master volume,
    // line_out() after it; record() what the ADC converts, given the line
    // input and the stereo mix.
    Ac97Frame stereo_mix(const Ac97Frame& pcm, const Ac97Frame& line) const;
    Ac97Frame line_out(const Ac97Frame& mix) const;
    Ac97Frame record(const Ac97Frame& line, const Ac97Frame& mix) const;

    // The closest rate of the supported ones (higher on a tie).
    static unsigned closest_rate(unsigned hz);
    // A 1.5 dB step gain as a Q24 factor: steps > 0 amplify.
    static int64_t gain_q24(int steps);

private:
    static Ac97Frame clip(int64_t l, int64_t r);
    void update_rates();

    uint16_t regs_[kRegisters];
    unsigned dac_rate_ = kFixedRate;
    unsigned adc_rate_ = kFixedRate;
    uint32_t rate_epoch_ = 0;
};

}  // namespace boardsim

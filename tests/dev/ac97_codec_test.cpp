// The codec's register file against the AC'97 2.3 register tables: reset
// values, read-only and reserved bits, mute bits, variable rate; and the
// analogue mix in fixed point.
#include "dev/ac97_codec.h"

#include <gtest/gtest.h>

#include <cmath>

namespace boardsim {
namespace {

struct RegisterCase {
    unsigned reg;
    const char* name;
    uint16_t reset;  // value after reset
    uint16_t all_ones;  // what it reads after 0xFFFF was written (VRA off)
    uint16_t zeros;  // and after 0x0000: the read-only bits stay
};

// 0xFFFF written shows the bits that can be written (bit 15 of a volume is its
// mute); in 26h all of PR0..PR3 set take every ready bit down.
const RegisterCase kRegisterCases[] = {
    {0x00, "Reset (capabilities, write resets)", 0x0150, 0x0150, 0x0150},
    {0x02, "Master Volume: mute, 6+6 bits", 0x8000, 0xBF3F, 0x0000},
    {0x04, "Headphone Volume", 0x8000, 0xBF3F, 0x0000},
    {0x06, "Mono Volume: mute, 6 bits", 0x8000, 0x803F, 0x0000},
    {0x08, "Master Tone: not implemented", 0x0000, 0x0000, 0x0000},
    {0x0A, "PC Beep: mute, frequency, volume", 0x0000, 0x9FFE, 0x0000},
    {0x0C, "Phone Volume: mute, 5 bits", 0x8008, 0x801F, 0x0000},
    {0x0E, "Mic Volume: mute, 20 dB boost, 5 bits", 0x8008, 0x805F, 0x0000},
    {0x10, "Line In Volume: mute, 5+5 bits", 0x8808, 0x9F1F, 0x0000},
    {0x12, "CD Volume", 0x8808, 0x9F1F, 0x0000},
    {0x14, "Video Volume", 0x8808, 0x9F1F, 0x0000},
    {0x16, "Aux In Volume", 0x8808, 0x9F1F, 0x0000},
    {0x18, "PCM Out Volume", 0x8808, 0x9F1F, 0x0000},
    {0x1A, "Record Select: 3+3 bits", 0x0000, 0x0707, 0x0000},
    {0x1C, "Record Gain: mute, 4+4 bits", 0x8000, 0x8F0F, 0x0000},
    {0x1E, "Record Gain Mic: no dedicated mic ADC", 0x0000, 0x0000, 0x0000},
    {0x20, "General Purpose: POP, MIX, MS, LPBK", 0x0000, 0x8380, 0x0000},
    {0x22, "3D Control: no 3D", 0x0000, 0x0000, 0x0000},
    {0x24, "Audio Interrupt and Paging: none", 0x0000, 0x0000, 0x0000},
    {0x26, "Powerdown: ready bits follow PR0..PR3", 0x000F, 0xFF00, 0x000F},
    {0x28, "Extended Audio ID: 2.3, VRA; DSA writable", 0x0801, 0x0831, 0x0801},
    {0x2A, "Extended Audio Status/Control: VRA only", 0x0000, 0x0001, 0x0000},
    {0x2C, "PCM Front DAC Rate: fixed while VRA is off", 0xBB80, 0xBB80, 0xBB80},
    {0x2E, "PCM Surround DAC Rate: no surround DAC", 0x0000, 0x0000, 0x0000},
    {0x30, "PCM LFE DAC Rate: no LFE DAC", 0x0000, 0x0000, 0x0000},
    {0x32, "PCM L/R ADC Rate", 0xBB80, 0xBB80, 0xBB80},
    {0x34, "Mic ADC Rate: no mic ADC", 0x0000, 0x0000, 0x0000},
    {0x36, "Center/LFE Volume: none", 0x0000, 0x0000, 0x0000},
    {0x3A, "S/PDIF Control: none", 0x0000, 0x0000, 0x0000},
    {0x3C, "Extended Modem ID: audio only", 0x0000, 0x0000, 0x0000},
    {0x5A, "vendor reserved", 0x0000, 0x0000, 0x0000},
    {0x60, "extended page registers: no paging", 0x0000, 0x0000, 0x0000},
    {0x7C, "Vendor ID1 'BS'", 0x4253, 0x4253, 0x4253},
    {0x7E, "Vendor ID2 'M', device 1", 0x4D01, 0x4D01, 0x4D01},
};

TEST(Ac97Codec, RegisterFileMatchesTheTables) {
    for (const RegisterCase& c : kRegisterCases) {
        Ac97Codec codec;
        EXPECT_EQ(codec.read(c.reg), c.reset) << c.name << " reset";
        if (c.reg == Ac97Codec::kReset) continue;
        codec.write(c.reg, 0xFFFF);
        EXPECT_EQ(codec.read(c.reg), c.all_ones) << c.name << " after 0xFFFF";
        codec.write(c.reg, 0x0000);
        EXPECT_EQ(codec.read(c.reg), c.zeros) << c.name << " after 0";
    }
}

TEST(Ac97Codec, OddAddressesReadZeroAndWritesToThemChangeNothing) {
    Ac97Codec codec;
    for (unsigned reg = 1; reg < 0x80; reg += 2) {
        codec.write(reg, 0x1234);
        EXPECT_EQ(codec.read(reg), 0) << reg;
        EXPECT_EQ(codec.read(reg - 1), Ac97Codec().read(reg - 1)) << reg - 1;
    }
}

TEST(Ac97Codec, WritingTheResetRegisterRestoresEveryResetValue) {
    Ac97Codec codec, fresh;
    for (unsigned reg = 2; reg < 0x80; reg += 2) codec.write(reg, 0x5A5A);
    codec.write(0x2A, 1);
    codec.write(0x2C, 8000);
    codec.write(0x00, 0x0000);
    for (unsigned reg = 0; reg < 0x80; reg += 2) EXPECT_EQ(codec.read(reg), fresh.read(reg)) << reg;
    EXPECT_EQ(codec.dac_rate(), 48000u);
}

TEST(Ac97Codec, PowerdownBitsTakeTheirSectionsReadyBitsDown) {
    // clang-format off
    struct Case { uint16_t pr; uint16_t ready; };
    // clang-format on
    const Case cases[] = {
        {0x0000, 0xF}, {0x0100, 0xE}, {0x0200, 0xD}, {0x0400, 0xB}, {0x0800, 0x3}, {0x8000, 0xF},
    };
    for (const Case& c : cases) {
        Ac97Codec codec;
        codec.write(0x26, c.pr | 0x000F);  // the ready bits cannot be written
        EXPECT_EQ(codec.read(0x26), c.pr | c.ready) << std::hex << c.pr;
    }
}

TEST(Ac97Codec, RatesFollowVraAndTheSupportedSet) {
    // clang-format off
    struct Case { uint16_t written; uint16_t reads; };
    // clang-format on
    const Case cases[] = {
        {8000, 8000},   {11025, 11025}, {16000, 16000},  {22050, 22050}, {32000, 32000},
        {44100, 44100}, {48000, 48000}, {0, 8000},       {9512, 8000},   {9513, 11025},
        {44000, 44100}, {46050, 48000}, {0xFFFF, 48000}, {27025, 32000}, {27024, 22050},
    };
    for (const Case& c : cases) {
        Ac97Codec codec;
        codec.write(0x2A, 0x0001);
        codec.write(0x2C, c.written);
        codec.write(0x32, c.written);
        EXPECT_EQ(codec.read(0x2C), c.reads) << c.written;
        EXPECT_EQ(codec.read(0x32), c.reads) << c.written;
        EXPECT_EQ(codec.dac_rate(), c.reads);
        EXPECT_EQ(codec.adc_rate(), c.reads);
    }
    Ac97Codec codec;
    codec.write(0x2C, 8000);  // VRA off: ignored
    EXPECT_EQ(codec.read(0x2C), 0xBB80);
    codec.write(0x2A, 0x0001);
    codec.write(0x2C, 8000);
    codec.write(0x32, 22050);
    EXPECT_EQ(codec.dac_rate(), 8000u);
    EXPECT_EQ(codec.adc_rate(), 22050u);
    codec.write(0x2A, 0x0000);  // VRA off again: back to 48000
    EXPECT_EQ(codec.read(0x2C), 0xBB80);
    EXPECT_EQ(codec.read(0x32), 0xBB80);
    EXPECT_EQ(codec.dac_rate(), 48000u);
}

// The set-up the firmware makes: everything at 0 dB, line in muted.
Ac97Codec firmware_setup() {
    Ac97Codec c;
    c.write(0x02, 0x0000);
    c.write(0x10, 0x8808);
    c.write(0x18, 0x0808);
    c.write(0x1A, 0x0404);
    c.write(0x1C, 0x0000);
    return c;
}

TEST(Ac97Codec, ZeroDecibelPathsAreBitExactAndMutesSilence) {
    Ac97Codec c = firmware_setup();
    const Ac97Frame pcm{131071, -131072}, line{-5, 77};
    Ac97Frame mix = c.stereo_mix(pcm, line);
    EXPECT_EQ(mix, pcm);  // line in muted
    EXPECT_EQ(c.line_out(mix), pcm);  // master 0 dB
    EXPECT_EQ(c.record(line, mix), line);  // line in selected, gain 0 dB
    c.write(0x10, 0x0808);  // line in unmuted: summed into the mix
    EXPECT_EQ(c.stereo_mix({1000, 2000}, line), (Ac97Frame{995, 2077}));
    EXPECT_EQ(c.stereo_mix({131071, 0}, {1, 0}).left, 131071);  // the sum clips
    c.write(0x18, 0x8808);  // PCM muted
    EXPECT_EQ(c.stereo_mix({1000, 2000}, line), line);
    c.write(0x02, 0x8000);  // master muted
    EXPECT_EQ(c.line_out({1000, 2000}), (Ac97Frame{0, 0}));
    c.write(0x1A, 0x0505);  // record the stereo mix
    EXPECT_EQ(c.record(line, {1234, -4321}), (Ac97Frame{1234, -4321}));
    c.write(0x1C, 0x8000);  // record gain muted
    EXPECT_EQ(c.record(line, {1234, -4321}), (Ac97Frame{0, 0}));
}

TEST(Ac97Codec, VolumeStepsAreOneAndAHalfDecibels) {
    // clang-format off
    struct Case { unsigned reg; uint16_t value; double db_left; double db_right; };
    // clang-format on
    const Case cases[] = {
        {0x18, 0x0000, 12.0, 12.0}, {0x18, 0x0810, 0.0, -12.0},   {0x18, 0x1F09, -34.5, -1.5},
        {0x02, 0x0100, -1.5, 0.0},  {0x02, 0x3F20, -94.5, -48.0}, {0x1C, 0x0F01, 22.5, 1.5},
    };
    for (const Case& c : cases) {
        Ac97Codec codec = firmware_setup();
        codec.write(c.reg, c.value);
        const int32_t x = 4000;
        Ac97Frame got;
        // clang-format off
        if (c.reg == 0x18) got = codec.stereo_mix({x, x}, {});
        else if (c.reg == 0x02) got = codec.line_out({x, x});
        else got = codec.record({x, x}, {});
        // clang-format on
        EXPECT_NEAR(got.left, x * std::pow(10.0, c.db_left / 20), 0.5) << std::hex << c.value;
        EXPECT_NEAR(got.right, x * std::pow(10.0, c.db_right / 20), 0.5) << std::hex << c.value;
    }
}

}  // namespace
}  // namespace boardsim

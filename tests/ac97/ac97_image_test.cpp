// The AC'97 controller and codec driven by real firmware code (the ac97_test
// image) in the emulator: codec access that waits on the status bits, and
// the record, play and pass-through handlers on line 5.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "harness/harness.h"

namespace boardsim {
namespace {

constexpr uint32_t kRecord = 0x24, kPlay = 0x12, kPass = 0x32;
enum Handler : uint32_t { kRecHandler, kPlayHandler, kPassHandler, kPlayLimited, kRecLimited };
constexpr Cycle kSecond = 50'000'000;
constexpr uint32_t kRingWords = 9600;

// An 18-bit value as the host port carries it.
AudioFrame host_frame(int32_t l, int32_t r) { return {l * (1 << 14), r * (1 << 14)}; }

class Ac97Image : public ::testing::Test {
protected:
    void SetUp() override {
        h.load_elf(AC97_TEST_IMAGE);
        ASSERT_TRUE(h.run_to_symbol("ac97_test_idle")) << h.last_run().describe();
    }

    uint32_t call(const char* fn, std::initializer_list<uint32_t> args = {}) {
        RunResult r = h.call(fn, args);
        EXPECT_TRUE(r) << fn << ": " << r.describe();
        return r.value;
    }
    // Runs fn with the arguments and returns into the idle loop without
    // restoring anything, so what it set in Status (line 5 unmasked) stays.
    void enter(const char* fn, std::vector<uint32_t> args) {
        for (size_t i = 0; i < args.size(); ++i) h.set_reg(4 + static_cast<unsigned>(i), args[i]);
        h.set_reg(31, h.address_of("ac97_test_idle"));
        h.cpu().set_pc(h.address_of(fn));
        RunResult r = h.run_to_symbol("ac97_test_idle");
        ASSERT_TRUE(r) << fn << ": " << r.describe();
    }
    void run(Cycle cycles) {
        RunResult r = h.run_cycles(cycles);
        ASSERT_TRUE(r) << r.describe();
    }
    uint32_t word(const char* sym, uint32_t index = 0) { return h.read_word(h.address_of(sym) + 4 * index); }

    Harness h;
};

TEST_F(Ac97Image, CodecSetUpReadsBack48000OnBothRatesWithoutEverSkippingAWait) {
    call("ac97_codec_init");
    EXPECT_EQ(call("ac97_status", {0x2C}), 48000u);
    EXPECT_EQ(call("ac97_status", {0x32}), 48000u);
    // clang-format off
    const struct { unsigned reg; uint16_t value; } expected[] = {
        // clang-format on
        {0x02, 0x0000}, {0x04, 0x0000}, {0x10, 0x8808}, {0x18, 0x0808}, {0x1A, 0x0404},
        {0x1C, 0x0000}, {0x2A, 0x0001}, {0x2C, 0xBB80}, {0x32, 0xBB80},
    };
    for (const auto& e : expected) EXPECT_EQ(h.codec_register(e.reg), e.value) << std::hex << e.reg;
    const Ac97Stats& s = h.ac97_stats();
    EXPECT_EQ(s.codec_writes, 9u);
    EXPECT_EQ(s.codec_read_requests, 2u);
    EXPECT_EQ(s.busy_accesses, 0u);  // every access waited for bit 0
    EXPECT_EQ(s.early_answer_reads, 0u);  // every answer waited for bit 1
}

TEST_F(Ac97Image, AnAnswerReadBeforeBitOneIsCountedAndStale) {
    call("ac97_status", {0x7C});
    EXPECT_EQ(h.ac97_stats().early_answer_reads, 0u);
    // A read that does not wait gets the previous answer, and is counted.
    EXPECT_EQ(call("ac97_status_no_wait", {0x7E}), 0x4253u);
    EXPECT_EQ(h.ac97_stats().early_answer_reads, 1u);
    EXPECT_EQ(call("ac97_status", {0x7E}), 0x4D01u);
    EXPECT_EQ(h.ac97_stats().early_answer_reads, 1u);
}

TEST_F(Ac97Image, VraOffForcesTheRatesTo48000AndVraOnTakesTheClosestSupportedRate) {
    call("ac97_ctrl", {0x2A, 0x0000});
    call("ac97_ctrl", {0x2C, 8000});
    EXPECT_EQ(call("ac97_status", {0x2C}), 0xBB80u);
    call("ac97_ctrl", {0x2A, 0x0001});
    call("ac97_ctrl", {0x2C, 44000});
    call("ac97_ctrl", {0x32, 16000});
    EXPECT_EQ(call("ac97_status", {0x2C}), 44100u);
    EXPECT_EQ(call("ac97_status", {0x32}), 16000u);
    EXPECT_EQ(h.board().ac97().codec().dac_rate(), 44100u);
    call("ac97_ctrl", {0x2A, 0x0000});
    EXPECT_EQ(call("ac97_status", {0x2C}), 0xBB80u);
    EXPECT_EQ(call("ac97_status", {0x32}), 0xBB80u);
}

TEST_F(Ac97Image, OddRegisterNumbersFoldOntoEvenOnesAndValuesAreCutTo16Bits) {
    std::vector<BusAccess> log = h.call_traffic("ac97_ctrl", {0x19, 0x12340A0Au});
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().addr, 0xA0040660u);  // register 0x18's word
    EXPECT_EQ(log.back().value, 0x0A0Au);
    EXPECT_EQ(h.codec_register(0x18), 0x0A0Au);
    EXPECT_EQ(call("ac97_status", {0x19}), 0x0A0Au);
    call("ac97_ctrl", {0x2A, 1});
    call("ac97_ctrl", {0x2D, 0xFFFF5622u});
    EXPECT_EQ(call("ac97_status", {0x2C}), 22050u);
}

TEST_F(Ac97Image, PassThroughReturnsTheLineInputOneFrameLaterForTenSeconds) {
    // A 1 kHz tone at about -2.3 dBFS on the left, its negative on the right.
    TestAudioSource& in = h.line_in();
    in.fill = [](uint64_t n) {
        int32_t v = static_cast<int32_t>(std::lround(100000 * std::sin(2 * M_PI * 1000.0 * n / 48000)));
        return host_frame(v, -v);
    };
    TestAudioSink& out = h.line_out();
    call("ac97_codec_init");
    enter("ac97_start", {kPassHandler, kPass, kRingWords});
    Cycle started = h.now();
    run(10 * kSecond + kSecond / 10);

    const Ac97Stats& s = h.ac97_stats();
    EXPECT_EQ(s.output.underruns, 0u);
    EXPECT_EQ(s.input.overruns, 0u);
    EXPECT_EQ(s.empty_calls, 0u);
    EXPECT_GE(s.output.frames, 10u * 48000);
    EXPECT_LE(s.output.irq_raised - s.output.irq_served, 2u);  // at most the last frame's words open
    // Two handler calls per frame: one per output word.
    EXPECT_NEAR(double(word("g_calls")), 2.0 * s.output.frames, 4.0);

    ASSERT_EQ(out.frames.size(), in.taken);
    ASSERT_EQ(out.rate, 48000u);
    size_t compared = 0, first = 0;
    for (size_t j = 1; j < out.frames.size(); ++j) {
        if (out.cycles[j] <= started + 2 * h.board().ac97().link_frame_cycles()) continue;
        if (!first) first = j;
        AudioFrame expect = in.fill(j - 1);  // one link frame of delay
        ASSERT_EQ(out.frames[j], expect) << "line-out frame " << j;
        ++compared;
    }
    EXPECT_GE(compared, 10u * 48000);
    // Before the stream the output was silent (line in is muted in the mix).
    for (size_t j = 0; j + 2 < first; ++j) ASSERT_EQ(out.frames[j], AudioFrame{}) << j;
}

// Pseudo-random 18-bit frames: every bit of the converter matters.
AudioFrame noise_frame(uint64_t n) {
    uint32_t x = static_cast<uint32_t>(n * 2654435761u + 12345u);
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    x ^= x >> 15;
    return host_frame(static_cast<int32_t>(x << 14) >> 14, static_cast<int32_t>(x) >> 14);
}

TEST_F(Ac97Image, RecordThenPlaybackIsBitExact) {
    TestAudioSource& in = h.line_in();
    in.fill = noise_frame;
    TestAudioSink& out = h.line_out();
    call("ac97_codec_init");
    call("ac97_ctrl", {0x10, 0x0808});  // line in heard while recording, as the firmware does
    uint64_t before = in.taken;
    enter("ac97_start", {kRecHandler, kRecord, 4 * 48000 * 2});
    run(3 * kSecond);
    call("ac97_stop");
    const uint64_t recorded = h.ac97_stats().input.frames;
    EXPECT_GE(recorded, 3u * 48000 - 2);
    EXPECT_EQ(h.ac97_stats().input.overruns, 0u);
    EXPECT_EQ(word("g_calls"), recorded);

    // The recording is the ADC's frames, sign-extended 18-bit words.
    uint64_t first = before;
    while (first < before + 4 && int32_t(word("g_audio", 0)) != noise_frame(first).left >> 14) ++first;
    ASSERT_LT(first, before + 4) << "the first recorded frame is not a line-in frame";
    for (uint64_t k = 0; k < recorded; ++k) {
        AudioFrame f = noise_frame(first + k);
        ASSERT_EQ(int32_t(word("g_audio", 2 * k)), f.left >> 14) << "frame " << k;
        ASSERT_EQ(int32_t(word("g_audio", 2 * k + 1)), f.right >> 14) << "frame " << k;
    }
    // While recording, the unmuted line in was heard on the output.
    ASSERT_GT(out.frames.size(), before + 10);
    EXPECT_EQ(out.frames[before + 5], noise_frame(before + 5));

    call("ac97_ctrl", {0x10, 0x8808});  // muted for playback
    in.fill = nullptr;
    size_t play_from = out.frames.size();
    enter("ac97_play_from_start", {kPlayHandler});
    run(3 * kSecond + kSecond / 10);
    EXPECT_EQ(h.ac97_stats().output.underruns, 0u);
    size_t j = play_from;
    while (j < out.frames.size() && out.frames[j] == AudioFrame{}) ++j;
    ASSERT_LT(j + recorded, out.frames.size());
    for (uint64_t k = 0; k < recorded; ++k)
        ASSERT_EQ(out.frames[j + k], noise_frame(first + k)) << "played frame " << k;
}

TEST_F(Ac97Image, APlaybackHandlerThatStopsServingShowsUnderruns) {
    call("ac97_codec_init");
    h.write_word(h.address_of("g_serve_limit"), 1000);  // 500 frames, then nothing
    enter("ac97_start", {kPlayLimited, kPlay, 9600});
    run(kSecond / 10);  // 4800 frames
    Ac97Stats s = h.ac97_stats();
    EXPECT_GT(word("g_unserved_calls"), 0u);
    EXPECT_EQ(s.output.frames, 500u);
    EXPECT_NEAR(double(s.output.underruns), 4800.0 - 500, 3.0);
    EXPECT_GT(s.output.irq_raised, s.output.irq_served);
}

TEST_F(Ac97Image, ARecordingHandlerThatStopsServingShowsOverruns) {
    call("ac97_codec_init");
    h.write_word(h.address_of("g_serve_limit"), 1000);  // 1000 frames, then nothing
    enter("ac97_start", {kRecLimited, kRecord, 9600});
    run(kSecond / 10);
    Ac97Stats s = h.ac97_stats();
    EXPECT_GT(word("g_unserved_calls"), 0u);
    EXPECT_EQ(s.input.frames, 1000u);
    EXPECT_NEAR(double(s.input.overruns), 4800.0 - 1000, 3.0);
}

TEST_F(Ac97Image, StoppedControllerRaisesNothing) {
    TestAudioSink& out = h.line_out();
    call("ac97_codec_init");
    enter("ac97_start", {kPlayHandler, kPlay, 9600});
    run(kSecond / 100);
    call("ac97_stop");
    uint32_t calls = word("g_calls");
    uint64_t frames = h.ac97_stats().output.frames;
    run(kSecond / 100);
    EXPECT_EQ(word("g_calls"), calls);
    EXPECT_EQ(h.ac97_stats().output.frames, frames);
    EXPECT_FALSE(h.board().irq().level(5));
    // The DAC plays silence while the stream is stopped.
    ASSERT_GT(out.frames.size(), 400u);
    for (size_t j = out.frames.size() - 400; j < out.frames.size(); ++j) ASSERT_EQ(out.frames[j], AudioFrame{}) << j;
}

}  // namespace
}  // namespace boardsim

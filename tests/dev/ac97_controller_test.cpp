// The AC'97 controller's own decisions, on a bare time base: how long a codec
// access keeps bit 0, what clears bits 1 and 3, what an access while busy
// does, the order of the two directions in one link frame, the streams at
// the codec's rates, the sample word's 18 bits.
#include "dev/ac97_controller.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "board_time.h"

namespace boardsim {
namespace {

constexpr uint64_t kCpuHz = 50'000'000;

struct Collect : AudioSink {
    void set_rate(unsigned hz) override { rates.push_back(hz); }
    void put(uint64_t, const AudioFrame& f) override { frames.push_back(f); }
    std::vector<unsigned> rates;
    std::vector<AudioFrame> frames;
};

struct Counter : AudioSource {
    void set_rate(unsigned hz) override { rate = hz; }
    AudioFrame next(uint64_t) override {
        ++n;
        return {int32_t(n) * (1 << 14), -int32_t(n) * (1 << 14)};  // no shift of a negative value
    }
    unsigned rate = 0;
    int32_t n = 0;
};

class Ac97ControllerTest : public ::testing::Test {
protected:
    test::BoardTime t;
    Ac97Controller ac{t.sched, t.irq, 5, kCpuHz};

    uint32_t rd(uint32_t offset) {
        uint32_t v = 0;
        EXPECT_TRUE(ac.read(offset, 4, v)) << std::hex << offset;
        return v;
    }
    void wr(uint32_t offset, uint32_t v) { EXPECT_TRUE(ac.write(offset, 4, v)) << std::hex << offset; }
    void codec_write(unsigned reg, uint32_t v) { wr(Ac97Controller::kCodecWrite + 4 * reg, v); }
    void frame() { t.advance(ac.link_frame_cycles()); }
};

TEST_F(Ac97ControllerTest, ACodecAccessIsBusyForOneLinkFrameAndTheAnswerWaitsForIt) {
    EXPECT_EQ(rd(0), Ac97Controller::kCodecReady);
    EXPECT_EQ(ac.link_frame_cycles(), 1042u);  // 1/48000 s at 50 MHz, rounded up
    wr(Ac97Controller::kCodecRead + 4 * 0x7C, 0);
    EXPECT_EQ(rd(0) & 3u, Ac97Controller::kBusy);
    t.advance(ac.link_frame_cycles() - 1);
    EXPECT_EQ(rd(0) & 3u, Ac97Controller::kBusy);
    t.advance(1);
    EXPECT_EQ(rd(0) & 3u, Ac97Controller::kAnswerReady);
    EXPECT_EQ(rd(Ac97Controller::kCodecRead), 0x4253u);
    EXPECT_EQ(rd(0) & 3u, Ac97Controller::kAnswerReady);  // reading the answer keeps bit 1
    codec_write(0x18, 0x0000);  // the next access clears it
    EXPECT_EQ(rd(0) & 3u, Ac97Controller::kBusy);
    EXPECT_EQ(rd(Ac97Controller::kCodecRead), 0x4253u);  // still the last answer
    EXPECT_EQ(ac.stats().early_answer_reads, 1u);
}

TEST_F(Ac97ControllerTest, AccessesWhileBusyAreDroppedAndCounted) {
    codec_write(0x18, 0x0000);
    codec_write(0x02, 0x1F1F);  // dropped
    wr(Ac97Controller::kCodecRead + 4 * 0x18, 0);  // dropped
    EXPECT_EQ(ac.stats().busy_accesses, 2u);
    EXPECT_EQ(ac.codec().read(0x02), 0x8000u);
    EXPECT_EQ(ac.codec().read(0x18), 0x0000u);
    frame();
    EXPECT_EQ(rd(0) & 3u, 0u);  // no answer is on its way
}

TEST_F(Ac97ControllerTest, OnlyWholeWordsOfTheWindowsAnswer) {
    uint32_t v;
    EXPECT_FALSE(ac.read(Ac97Controller::kStatus, 2, v));
    EXPECT_FALSE(ac.read(Ac97Controller::kCodecWrite, 4, v));
    EXPECT_TRUE(ac.read(Ac97Controller::kCodecRead + 4 * 0x7F, 4, v));  // the answer, as at +0x400
    EXPECT_FALSE(ac.write(Ac97Controller::kInLeft, 4, 0));
    EXPECT_FALSE(ac.write(Ac97Controller::kInRight + 4, 4, 0));
    EXPECT_FALSE(ac.write(Ac97Controller::kOut + 4, 4, 0));
    EXPECT_TRUE(ac.write(Ac97Controller::kCodecWrite + 4 * 0x7F, 4, 0));  // odd: the codec ignores it
}

TEST_F(Ac97ControllerTest, InputFrameIsInTheRegistersBeforeTheOutputRequestOfTheSameFrame) {
    Counter in;
    ac.set_line_in(&in);
    ac.codec().write(0x1A, 0x0404);  // record line in at 0 dB
    ac.codec().write(0x1C, 0x0000);
    wr(0, 0x32);
    EXPECT_FALSE(t.irq.level(5));  // nothing is asked for before the first link frame
    frame();
    ASSERT_TRUE(t.irq.level(5));
    uint32_t s = rd(0);
    EXPECT_EQ(s & (Ac97Controller::kNewInput | Ac97Controller::kOutRequest | Ac97Controller::kOutRunning |
                   Ac97Controller::kInRunning),
              Ac97Controller::kNewInput | Ac97Controller::kOutRequest | Ac97Controller::kOutRunning |
                  Ac97Controller::kInRunning);
    EXPECT_EQ(rd(0) & Ac97Controller::kNewInput, 0u);  // cleared by the read that reported it
    EXPECT_EQ(int32_t(rd(Ac97Controller::kInLeft)), in.n);
    EXPECT_EQ(int32_t(rd(Ac97Controller::kInRight)), -in.n);
    EXPECT_EQ(int32_t(rd(Ac97Controller::kInLeft)), in.n);  // reading does not consume
    wr(Ac97Controller::kOut, 1);
    EXPECT_TRUE(t.irq.level(5));
    wr(Ac97Controller::kOut, 2);
    EXPECT_FALSE(t.irq.level(5));  // both words of the frame given
    EXPECT_EQ(ac.stats().output.irq_raised, 2u);
    EXPECT_EQ(ac.stats().output.irq_served, 2u);
    EXPECT_EQ(ac.stats().input.irq_raised, 0u);  // 0x32: paced by the output only
}

TEST_F(Ac97ControllerTest, StatusReadsThatMoveNothingAreCountedAsEmptyCalls) {
    wr(0, 0x12);
    frame();
    ASSERT_TRUE(t.irq.level(5));
    rd(0);
    rd(0);  // looked again without a transfer in between
    wr(Ac97Controller::kOut, 0);
    rd(0);  // looked, then the frame ends with nothing moved
    frame();
    EXPECT_EQ(ac.stats().empty_calls, 2u);
}

TEST_F(Ac97ControllerTest, OutputWordsKeep18BitsAndAShortFifoIsAnUnderrun) {
    Collect out;
    ac.set_line_out(&out);
    ac.codec().write(0x02, 0x0000);
    ac.codec().write(0x18, 0x0808);
    wr(0, 0x12);
    frame();
    wr(Ac97Controller::kOut, 0xFFFE0001u);  // low 18 bits: 0x20001 = -131071
    wr(Ac97Controller::kOut, 0x0001FFFFu);  // 0x1FFFF = 131071
    frame();
    ASSERT_FALSE(out.frames.empty());
    EXPECT_EQ(out.frames.back(), (AudioFrame{-131071 * (1 << 14), 131071 * (1 << 14)}));
    wr(Ac97Controller::kOut, 5);  // only the left word of the next frame
    frame();
    EXPECT_EQ(ac.stats().output.underruns, 1u);
    EXPECT_EQ(out.frames.back(), AudioFrame{});
    wr(Ac97Controller::kOut, 6);
    frame();
    EXPECT_EQ(out.frames.back(), (AudioFrame{5 << 14, 6 << 14}));  // the waiting word stayed the left one
    EXPECT_EQ(ac.stats().output.frames, 2u);
}

TEST_F(Ac97ControllerTest, StreamsRunAtTheCodecsRates) {
    Collect out;
    Counter in;
    ac.set_line_out(&out);
    ac.set_line_in(&in);
    EXPECT_EQ(out.rates, std::vector<unsigned>{48000});
    EXPECT_EQ(in.rate, 48000u);
    codec_write(0x2A, 1);
    frame();
    codec_write(0x2C, 8000);
    frame();
    codec_write(0x32, 22050);
    EXPECT_EQ(out.rates.back(), 8000u);
    EXPECT_EQ(in.rate, 22050u);
    wr(0, 0x24);
    size_t frames_before = out.frames.size();
    int32_t in_before = in.n;
    t.advance(kCpuHz);  // one second
    EXPECT_NEAR(double(out.frames.size() - frames_before), 8000, 1);
    EXPECT_NEAR(double(in.n - in_before), 22050, 1);
    EXPECT_NEAR(double(ac.stats().input.overruns), 22050, 2);  // nobody reads them
}

// The output word's store past the bus answers that the CPU need not look
// (Cpu::add_store_port): it never raises a line or moves an event, whether
// the stream is stopped, requests words, has no interrupt or overflows.
TEST_F(Ac97ControllerTest, AnOutputWordStoreNeverRaisesALineOrMovesAnEvent) {
    auto store = [&](uint32_t v) {
        const uint32_t lines = t.irq.cause_bits();
        const Cycle deadline = t.sched.deadline();
        EXPECT_FALSE(Ac97Controller::store_out(&ac, v));
        EXPECT_EQ(t.irq.cause_bits() & ~lines, 0u) << "a line rose";
        EXPECT_EQ(t.sched.deadline(), deadline);
    };
    store(1);  // stopped: dropped
    wr(0, 0x12);
    frame();
    ASSERT_TRUE(t.irq.level(5));
    store(2);
    EXPECT_TRUE(t.irq.level(5));
    store(3);  // the last word wanted: line 5 falls
    EXPECT_FALSE(t.irq.level(5));
    for (uint32_t v = 0; v < Ac97Controller::kFifoWords; ++v) store(v);  // past full
    EXPECT_EQ(ac.stats().output.overruns, 2u);
    wr(0, 0x10);  // no interrupt
    frame();
    store(4);
    EXPECT_EQ(ac.fifo_words(), Ac97Controller::kFifoWords - 1);  // a frame played, a word in
}

// The cycles each converter takes its frames at, with the rate each was
// taken at: every frame at its rate's own cycle, none left out, whether the
// two converters share one rate (and one frame) or not.
struct Cycles : AudioSink, AudioSource {
    void set_rate(unsigned r) override {
        hz = r;
        marks.push_back({0, 0});  // a new rate: the next frame starts counting again
    }
    void put(uint64_t at, const AudioFrame&) override { marks.push_back({hz, at}); }
    AudioFrame next(uint64_t at) override {
        marks.push_back({hz, at});
        return {};
    }
    unsigned hz = 0;
    std::vector<std::pair<unsigned, uint64_t>> marks;
    // How many frames were taken; adds a failure for each one off its rate.
    size_t check(const char* what) const {
        size_t frames = 0;
        for (size_t i = 0; i < marks.size(); ++i) {
            auto [r, at] = marks[i];
            if (r == 0) continue;
            ++frames;
            Rate rate(kCpuHz, r);
            uint64_t n = rate.events_by(at);
            EXPECT_EQ(rate.cycle_of(n), at) << what << " frame " << i << " at " << r << " Hz";
            if (i > 0 && marks[i - 1].first == r) {
                EXPECT_EQ(n, rate.events_by(marks[i - 1].second) + 1) << what << " frame " << i << " follows";
            }
        }
        return frames;
    }
};

TEST_F(Ac97ControllerTest, EachConverterTakesEveryFrameOfItsRateWhenTheRatesMeetAndPart) {
    Cycles out, in;
    ac.set_line_out(&out);
    ac.set_line_in(&in);
    codec_write(0x2A, 1);  // variable rates
    // clang-format off
    struct Step { unsigned reg, hz; };  // 0x2C: DAC rate, 0x32: ADC rate
    // clang-format on
    const Step steps[] = {{0x2C, 44100}, {0x2C, 48000}, {0x32, 8000}, {0x2C, 8000}, {0x32, 48000}, {0x2C, 48000}};
    for (const Step& s : steps) {
        t.advance(kCpuHz / 100 + 17);  // 10 ms, and a little, so rates change between frames
        codec_write(s.reg, s.hz);
    }
    t.advance(kCpuHz / 100);
    EXPECT_GT(out.check("DAC"), 2000u);
    EXPECT_GT(in.check("ADC"), 2000u);
}

TEST_F(Ac97ControllerTest, WithoutPortsOrStreamsTheLinkIsIdle) {
    EXPECT_FALSE(t.sched.has_events());
    wr(0, 0x12);
    EXPECT_TRUE(t.sched.has_events());
    wr(0, 0);
    EXPECT_FALSE(t.sched.has_events());
    EXPECT_FALSE(t.irq.level(5));
}

TEST(FrameClock, StepsThroughTheSameCyclesAsTheRate) {
    // clang-format off
    struct Case { uint64_t cpu_hz, hz, first; };
    // clang-format on
    const Case cases[] = {
        {kCpuHz, 48000, 12345},          {kCpuHz, 44100, 12345}, {kCpuHz, 11025, 12345},
        {kCpuHz, 8000, 12345},           {33'333'333, 48000, 0}, {33'333'333, 7999, uint64_t(1) << 40},
        {1'000'003, 48000, 999'999'937}, {40'000, 48000, 5},  // more frames than cycles: some share one
    };
    for (const Case& c : cases) {
        FrameClock clock(c.cpu_hz, c.hz);
        clock.start(c.first);
        for (uint64_t n = c.first; n < c.first + 200000; ++n, clock.step()) {
            ASSERT_EQ(clock.cycle(), clock.rate().cycle_of(n)) << c.cpu_hz << " / " << c.hz << " event " << n;
            ASSERT_EQ(clock.index(), n);
        }
    }
}

}  // namespace
}  // namespace boardsim

// The audio paths of the three modes, from line-in to the buffer and from
// the buffer to line-out, through the board's AC'97 controller and codec.
#include <algorithm>

#include "audio_fixture.h"

namespace boardsim::app_test {
namespace {

TEST_F(Audio, RecordingLandsInTheBufferFrameForFrameAndPlaysBackBitExact) {
    choose("1\r", kKeyMenu);
    key_starting('r', "Aufnahme\r\n");
    h.run_cycles(kSecond / 5);
    const Cycle play_at = key_starting('p', "Wiedergabe\r\n");
    const uint32_t recorded = (word("pPtr_w") - word("buffer")) / 8;
    ASSERT_GT(recorded, 9000u);  // about 0.2 s at 48000 frames a second
    std::vector<std::pair<int32_t, int32_t>> frames = buffer_frames(0, recorded);
    uint64_t first = 0;
    EXPECT_EQ(consecutive_run(frames, first), recorded);

    h.run_cycles(kSecond / 4);
    // Line out from the start of the stream: the buffer from its first word,
    // left then right.
    size_t at = first_at(line_out, play_at);
    ASSERT_LT(at + recorded, line_out.frames.size());
    size_t lead = 0;
    while (lead < 4 && line_out.frames[at + lead] != AudioFrame{to_port(frames[0].first), to_port(frames[0].second)})
        ++lead;
    ASSERT_LT(lead, 4u) << "the first played frame is not the buffer's first";
    for (uint32_t k = 0; k < recorded; ++k) {
        const AudioFrame& f = line_out.frames[at + lead + k];
        ASSERT_EQ(f, (AudioFrame{to_port(frames[k].first), to_port(frames[k].second)})) << "frame " << k;
    }
}

TEST_F(Audio, RecordingAgainStartsOverAtTheBufferStart) {
    choose("1\r", kKeyMenu);
    key_starting('r', "Aufnahme\r\n");
    h.run_cycles(kSecond / 5);
    key_starting('r', "Aufnahme\r\n");
    h.run_cycles(kSecond / 20);
    key_starting('p', "Wiedergabe\r\n");
    const uint32_t second = (word("pPtr_w") - word("buffer")) / 8;
    ASSERT_GT(second, 2000u);
    ASSERT_LT(second, 5000u);
    uint64_t new_start = 0, old_start = 0;
    EXPECT_EQ(consecutive_run(buffer_frames(0, second), new_start), second);
    // beyond it, the first recording is still there where it was
    EXPECT_EQ(consecutive_run(buffer_frames(second, 4000), old_start), 4000u);
    EXPECT_NE(new_start, IndexedLineIn::after(old_start, second));  // a new run, not the old one going on
}

// 'p' before anything was recorded plays what the buffer holds (RAM is
// never cleared: the board fills it with garbage), each word's low 18 bits
// as the DAC takes them; after Space the first word played is 0.
TEST_F(Audio, PlaybackPlaysTheUnclearedBufferAndAfterStopAZeroFirst) {
    choose("1\r", kKeyMenu);
    Cycle play_at = key_starting('p', "Wiedergabe\r\n");
    h.run_cycles(kSecond / 50);
    const std::vector<std::pair<int32_t, int32_t>> held = buffer_frames(0, 500);
    auto as_dac = [](int32_t word) { return to_port(static_cast<int32_t>(static_cast<uint32_t>(word) << 14) >> 14); };
    size_t at = first_at(line_out, play_at);
    while (at < line_out.frames.size() &&
           line_out.frames[at] != AudioFrame{as_dac(held[0].first), as_dac(held[0].second)})
        ++at;
    ASSERT_LT(at + 500, line_out.frames.size());
    for (size_t k = 0; k < 500; ++k)
        ASSERT_EQ(line_out.frames[at + k], (AudioFrame{as_dac(held[k].first), as_dac(held[k].second)})) << k;

    key_starting(' ', "Stop\r\n");
    ASSERT_EQ(h.read_word(word("buffer")), 0u);
    play_at = key_starting('p', "Wiedergabe\r\n");
    h.run_cycles(kSecond / 100);
    at = first_at(line_out, play_at);
    while (at < line_out.frames.size() && line_out.frames[at].right != as_dac(held[0].second)) ++at;
    ASSERT_LT(at, line_out.frames.size());
    EXPECT_EQ(line_out.frames[at].left, 0);  // the cleared first word, then the right word as it was
}

// The recording wraps at the end of the 300 s buffer: the position is put
// near the end through memory, as if 300 s had been recorded.
TEST_F(Audio, RecordingWrapsAtTheEndOfTheBuffer) {
    choose("1\r", kKeyMenu);
    key_starting('r', "Aufnahme\r\n");
    const uint32_t base = word("buffer");
    const uint32_t end_frames = kRecordWords / 2;
    h.write_word(sym("pPtr_w"), base + 4 * (kRecordWords - 2000));
    h.run_cycles(kSecond / 10);
    key_starting('p', "Wiedergabe\r\n");
    const uint32_t after_wrap = (word("pPtr_w") - base) / 8;
    ASSERT_GT(after_wrap, 2000u);
    uint64_t tail_start = 0, head_start = 0;
    EXPECT_EQ(consecutive_run(buffer_frames(end_frames - 1000, 1000), tail_start), 1000u);
    EXPECT_EQ(consecutive_run(buffer_frames(0, after_wrap), head_start), after_wrap);
    EXPECT_EQ(head_start, IndexedLineIn::after(tail_start, 1000));  // the frame after the last word went to word 0
}

// Mode 2 on line out: the table, 60 periods of 600 Hz, over and over,
// with no seam where the table starts again.
TEST_F(Audio, SineToneRunsWithoutASeamForOverASecond) {
    h.send("2\r");
    h.expect("2\r\n");
    ASSERT_TRUE(run_until([&] { return word("pPtr_r") != word("buffer"); }, kSecond, 10'000));
    const Cycle start = h.now();
    h.run_cycles(kSecond * 6 / 5);
    const uint32_t base = word("buffer");
    std::vector<int32_t> table(9600);
    for (uint32_t i = 0; i < 9600; ++i) table[i] = signed_word(base + 4 * i);
    size_t at = first_at(line_out, start);
    ASSERT_GT(line_out.frames.size(), at + 48000 + 4800);
    // find where in the table line out is, then follow it frame by frame
    size_t phase = 0;
    while (phase < 4800 && line_out.frames[at] != AudioFrame{to_port(table[2 * phase]), to_port(table[2 * phase + 1])})
        ++phase;
    ASSERT_LT(phase, 4800u) << "line out does not carry the table";
    for (size_t j = 0; j < 48000 + 4800; ++j) {
        size_t k = (phase + j) % 4800;
        ASSERT_EQ(line_out.frames[at + j], (AudioFrame{to_port(table[2 * k]), to_port(table[2 * k + 1])}))
            << "frame " << j << " after the start, table frame " << k;
    }
    // and it is the tone: 600 Hz is a period of 80 frames, peaks at 32000
    for (size_t j = 0; j < 4800; ++j) ASSERT_EQ(line_out.frames[at + j], line_out.frames[at + j + 80]) << j;
}

// The LED counter: bits 0 to 8 first change in the handler call after the
// first 48000, and from then on every 48000 calls; bit 15 stays set. Mode 2
// makes one playback call per output word, each storing one word, so the
// controller's count of served word requests counts the calls; 48000 calls
// are also five passes through the 9600-word table, which puts the read
// position back at the table's start.
TEST_F(Audio, LedCounterStepsEvery48000HandlerCalls) {
    h.send("2\r");
    h.expect("2\r\n");
    for (uint32_t step = 0; step < 3; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        ASSERT_TRUE(h.run_to_symbol("gpio_write", 2 * kSecond)) << h.last_run().describe();
        // every earlier call stored one output word: the controller counts them
        EXPECT_EQ(h.board().ac97().stats().output.irq_served, 48000u * (step + 1));
        EXPECT_EQ(word("pPtr_r"), word("buffer"));
        EXPECT_EQ(word("gcnt"), 48000u);
        EXPECT_EQ(word("led_cnt"), step + 1);
        EXPECT_EQ(h.read_word(h.reg(29) + 16), step);  // the value shown, gpio_write's fifth argument
        const uint32_t before = h.board().leds().value();
        ASSERT_TRUE(h.run_to_symbol("ac97_isr_play")) << h.last_run().describe();
        EXPECT_EQ(h.board().leds().value(), (before & ~0x1FFu) | step);
        EXPECT_EQ(h.board().leds().value() & 0x8000u, 0x8000u);
    }
}

TEST_F(Audio, LedCounterWrapsFrom511To0) {
    h.send("2\r");
    h.expect("2\r\n");
    ASSERT_TRUE(run_until([&] { return word("pPtr_r") != word("buffer"); }, kSecond, 10'000));
    h.write_word(sym("led_cnt"), 511);
    h.write_word(sym("gcnt"), 10);
    h.run_cycles(kSecond / 100);
    EXPECT_EQ(h.board().leds().value() & 0x81FFu, 0x8000u | 511u);
    h.write_word(sym("gcnt"), 10);
    h.run_cycles(kSecond / 100);
    EXPECT_EQ(h.board().leds().value() & 0x81FFu, 0x8000u);
    EXPECT_EQ(word("led_cnt"), 513u);
}

// Mode 3: line in comes out again through the ring, frame for frame, about
// one frame late, and the console says one status line and then nothing.
// The window lies between two redraws of the scope: a redraw keeps
// interrupts off for longer than the controller's FIFO lasts (see
// bench/README.md), so frames are lost while it runs.
TEST_F(Audio, PassThroughCopiesLineInToLineOut) {
    h.send("3\r");
    EXPECT_EQ(h.expect("\r\n", 0, kSecond), "3\r\n");  // the echo
    const std::string status = h.expect("\r\n", 0, kSecond);
    EXPECT_EQ(status.rfind("Status         : ", 0), 0u) << status;
    EXPECT_EQ(status.size(), 27u) << status;
    // just after a redraw
    const uint64_t expiries = h.board().timer().expiries();
    ASSERT_TRUE(run_until([&] { return h.board().timer().expiries() > expiries; }, kSecond, 1000));
    h.run_cycles(100 * kCyclesPerFrame);
    const Ac97Stats before = h.board().ac97().stats();
    const Cycle from = h.now();
    constexpr size_t kWindow = 9000;  // frames, less than a timer period
    h.run_cycles(kWindow * kSecond / 48000 + kCyclesPerFrame);
    EXPECT_EQ(h.take_output(), "");
    const Ac97Stats after = h.board().ac97().stats();
    EXPECT_EQ(after.output.underruns, before.output.underruns);
    EXPECT_EQ(after.input.overruns, before.input.overruns);
    EXPECT_GE(after.output.frames - before.output.frames, kWindow - 1);

    const size_t at = first_at(line_out, from);
    ASSERT_GE(line_out.frames.size(), at + kWindow - 1);
    // the line-in frame the first one came from: its index modulo the
    // pattern's period, then the latest such frame taken
    uint64_t n = IndexedLineIn::index_of(from_port(line_out.frames[at].left));
    while (n + IndexedLineIn::kPeriod < line_in.produced) n += IndexedLineIn::kPeriod;
    for (size_t j = 0; j + 1 < kWindow; ++j) {
        const AudioFrame& f = line_out.frames[at + j];
        ASSERT_EQ(f, (AudioFrame{to_port(IndexedLineIn::left(n + j)), to_port(IndexedLineIn::right(n + j))}))
            << "frame " << j;
    }
    // latency: from the line-in frame's conversion to its conversion on line out
    const double latency = double(line_out.cycles[at] - line_in.cycles[n]) / double(kCyclesPerFrame);
    EXPECT_GE(latency, 1.0);
    EXPECT_LE(latency, 2.5);
    RecordProperty("pass_through_latency_frames", std::to_string(latency));
}

// Mode 3 across the scope's redraws: each redraw keeps interrupts off for
// longer than the FIFO lasts, so frames are lost, but afterwards the
// handler is called again twice per link frame, not over and over on an
// empty ring. The handler calls are counted by the LED counter's words.
TEST_F(Audio, PassThroughKeepsTwoCallsPerFrameAcrossRedraws) {
    h.send("3\r");
    h.expect("\r\n", 0, kSecond);
    h.expect("\r\n", 0, kSecond);  // the status line
    h.run_cycles(kSecond / 10);
    const auto calls_so_far = [&] { return uint64_t(word("led_cnt")) * 48000u + (48000u - word("gcnt")); };
    const Ac97Stats before = h.board().ac97().stats();
    const uint64_t calls_before = calls_so_far();
    const uint64_t redraws_before = h.board().timer().expiries();
    h.run_cycles(kSecond);
    const Ac97Stats after = h.board().ac97().stats();
    ASSERT_GE(h.board().timer().expiries() - redraws_before, 4u);
    ASSERT_GT(after.output.underruns, before.output.underruns);  // the redraws do lose frames
    const uint64_t conversions =
        (after.output.frames + after.output.underruns) - (before.output.frames + before.output.underruns);
    const uint64_t calls = calls_so_far() - calls_before;
    EXPECT_EQ(after.empty_calls, before.empty_calls);
    EXPECT_LE(calls, 2 * conversions + 2);
    EXPECT_GE(calls + 2 * (after.output.underruns - before.output.underruns) + 2, 2 * conversions);
}

// The scope in mode 3 with a sine on line in: one cyan pixel per column, on
// the rows of the captured sine.
TEST_F(Audio, ScopeShowsASineLineIn) {
    h.board().ac97().set_line_in(&sine);
    h.send("3\r");
    h.expect("Status         : ");
    h.run_cycles(3 * kTimerPeriodCycles);
    RgbImage picture = h.board().display().picture();
    ASSERT_EQ(picture.width, 800u);
    ASSERT_EQ(picture.height, 600u);
    std::vector<int> rows(800, -1);
    for (unsigned x = 0; x < 800; ++x)
        for (unsigned y = 0; y < 600; ++y) {
            const uint8_t* p = picture.pixel(x, y);
            if (p[0] == 0 && p[1] == 0xFF && p[2] == 0xFF) {
                ASSERT_EQ(rows[x], -1) << "two trace pixels in column " << x;
                rows[x] = int(y);
            } else {
                ASSERT_TRUE(p[0] == 0 && p[1] == 0 && p[2] == 0) << "column " << x << " row " << y;
            }
        }
    // the rows of 800 consecutive sine frames, from some phase
    auto row_of = [](int32_t v) {
        int y = v / 436;
        return 300 + (y >= 300 ? 299 : y < -300 ? -300 : y);
    };
    bool matched = false;
    for (unsigned phase = 0; phase < kSinePeriod && !matched; ++phase) {
        matched = true;
        for (unsigned x = 0; x < 800 && matched; ++x) matched = rows[x] == row_of(sine.value(phase + x));
    }
    EXPECT_TRUE(matched) << "the trace is not the sine";
    EXPECT_EQ(*std::max_element(rows.begin(), rows.end()), row_of(100000));
    EXPECT_EQ(*std::min_element(rows.begin(), rows.end()), row_of(-100000));
}

}  // namespace
}  // namespace boardsim::app_test

/*
 * Checks signal specs from their text to the samples they produce. The parser is tested first, on
 * accepted and rejected forms; the other tests send a spec through make_line_in, set the rate,
 * pull frames one by one and measure them. Frequency comes from zero crossings and level from peak
 * and RMS, so the tolerances reflect the length of the stretch measured as well as the generator.
 */
#include "host/signal_generator.h"

#include <gtest/gtest.h>

#include "host/line_in.h"
#include "signal_measure.h"

namespace boardsim {
namespace {

using test::frequency;
using test::peak_dbfs;
using test::rms_dbfs;

// The rate is set before the first frame is pulled, and every call builds a new source, so two
// calls with one spec both start from the beginning.
std::vector<AudioFrame> generate(const std::string& spec, unsigned rate, size_t n) {
    auto source = make_line_in(spec);
    source->set_rate(rate);
    std::vector<AudioFrame> out;
    for (size_t i = 0; i < n; ++i) out.push_back(source->next(i));
    return out;
}

TEST(SignalSpec, FormsThatParseAndFormsThatDoNot) {
    // clang-format off
    struct Case { const char* text; bool ok; SignalSpec::Kind kind; double hz, hz_end, seconds, dbfs; uint64_t seed; };
    // clang-format on
    using K = SignalSpec::Kind;
    // Accepted rows without a level or seed expect the defaults, -6 dBFS and seed 1. The numbers
    // in rejected rows are fillers that are not compared.
    const Case cases[] = {
        {"tone:440", true, K::Tone, 440, 0, 0, -6, 1},
        {"tone:1000:-20", true, K::Tone, 1000, 0, 0, -20, 1},
        {"tone:24000:0", true, K::Tone, 24000, 0, 0, 0, 1},
        {"tone:0.5:-3.5", true, K::Tone, 0.5, 0, 0, -3.5, 1},
        {"sweep:20-20000:10", true, K::Sweep, 20, 20000, 10, -6, 1},
        {"sweep:1000-100:0.5", true, K::Sweep, 1000, 100, 0.5, -6, 1},
        {"noise", true, K::Noise, 0, 0, 0, -6, 1},
        {"noise:42", true, K::Noise, 0, 0, 0, -6, 42},
        {"noise:010", true, K::Noise, 0, 0, 0, -6, 10},  // decimal, not octal
        {"noise:0x10", true, K::Noise, 0, 0, 0, -6, 16},
        {"tone:4.4e2:-6e0", true, K::Tone, 440, 0, 0, -6, 1},
        {"silence", true, K::Silence, 0, 0, 0, -6, 1},
        {"tone", false, {}, 0, 0, 0, 0, 0},
        {"tone:", false, {}, 0, 0, 0, 0, 0},
        {"tone:abc", false, {}, 0, 0, 0, 0, 0},
        {"tone:0", false, {}, 0, 0, 0, 0, 0},
        {"tone:-440", false, {}, 0, 0, 0, 0, 0},
        {"tone:24001", false, {}, 0, 0, 0, 0, 0},
        {"tone:440:3", false, {}, 0, 0, 0, 0, 0},  // above full scale
        {"tone:440:", false, {}, 0, 0, 0, 0, 0},
        {"tone:440:-6:1", false, {}, 0, 0, 0, 0, 0},
        {"tone:nan", false, {}, 0, 0, 0, 0, 0},
        {"sweep:100-1000", false, {}, 0, 0, 0, 0, 0},
        {"sweep:100:2", false, {}, 0, 0, 0, 0, 0},
        {"sweep:100-1000:0", false, {}, 0, 0, 0, 0, 0},
        {"sweep:100-x:2", false, {}, 0, 0, 0, 0, 0},
        {"noise:", false, {}, 0, 0, 0, 0, 0},
        {"noise:-1", false, {}, 0, 0, 0, 0, 0},
        {"noise:18446744073709551616", false, {}, 0, 0, 0, 0, 0},
        {"tone: 440", false, {}, 0, 0, 0, 0, 0},
        {"tone:+440", false, {}, 0, 0, 0, 0, 0},
        {"tone:0x1b8", false, {}, 0, 0, 0, 0, 0},
        {"tone:inf", false, {}, 0, 0, 0, 0, 0},
        {"tone:440:-1e999", false, {}, 0, 0, 0, 0, 0},
        {"silence:1", false, {}, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        auto spec = parse_signal_spec(c.text);
        ASSERT_EQ(spec.has_value(), c.ok) << c.text;
        // Malformed specs must be recognised too, so that a slip such as tone:abc is reported as a
        // bad signal and not as a missing file.
        EXPECT_TRUE(looks_like_signal_spec(c.text)) << c.text;
        if (!spec) continue;
        EXPECT_EQ(spec->kind, c.kind) << c.text;
        EXPECT_DOUBLE_EQ(spec->hz, c.hz) << c.text;
        EXPECT_DOUBLE_EQ(spec->hz_end, c.hz_end) << c.text;
        EXPECT_DOUBLE_EQ(spec->seconds, c.seconds) << c.text;
        EXPECT_DOUBLE_EQ(spec->dbfs, c.dbfs) << c.text;
        EXPECT_EQ(spec->seed, c.seed) << c.text;
    }
    EXPECT_FALSE(looks_like_signal_spec("song.wav"));
    // A leading ./ lets a file whose name reads like a spec be opened as a file.
    EXPECT_FALSE(looks_like_signal_spec("./tone:440"));
}

TEST(SignalGenerator, TonesHaveTheirFrequencyAndLevelAtEveryRate) {
    // clang-format off
    struct Case { const char* spec; unsigned rate; double hz, peak; };
    // clang-format on
    const Case cases[] = {
        {"tone:440:-6", 48000, 440, -6},
        {"tone:1000:-20", 8000, 1000, -20},
        {"tone:3000:0", 44100, 3000, 0},  // full scale without wrapping round
        {"tone:17.5:-40", 22050, 17.5, -40},
    };
    for (const Case& c : cases) {
        // Two seconds hold a whole number of periods for each case, 35 even at 17.5 Hz, so no
        // partial period skews the RMS.
        auto frames = generate(c.spec, c.rate, 2 * c.rate);
        auto left = test::left_of(frames);
        EXPECT_NEAR(frequency(left, c.rate), c.hz, c.hz * 1e-4) << c.spec;
        EXPECT_NEAR(peak_dbfs(left), c.peak, 0.02) << c.spec;
        // A sine's RMS is its peak over the square root of 2, or 3.01 dB lower: a -6 dBFS tone
        // measures -9.01.
        EXPECT_NEAR(rms_dbfs(left), c.peak - 3.01, 0.02) << c.spec;
        for (const AudioFrame& f : frames) ASSERT_EQ(f.left, f.right) << c.spec;
    }
}

TEST(SignalGenerator, TheDefaultLineInIsA440HzToneAtMinus6) {
    auto left = test::left_of(generate(kDefaultLineIn, 48000, 48000));
    EXPECT_NEAR(frequency(left, 48000), 440, 0.05);
    EXPECT_NEAR(peak_dbfs(left), -6, 0.01);
}

// An exponential sweep: 100 Hz to 1000 Hz in one second spends equal time
// per octave, so a twentieth of a second in, it is at 100 * 10^(1/40) Hz on
// average; then it starts over.
TEST(SignalGenerator, SweepGlidesExponentiallyAndStartsOver) {
    const unsigned rate = 48000;
    auto left = test::left_of(generate("sweep:100-1000:1", rate, 2 * rate));
    // 50 ms, 2400 samples: short enough that the pitch moves little, long enough for about five
    // periods at the low end.
    const size_t w = rate / 20;
    // The mean frequency over [a, b] seconds: the turns made, over the time.
    auto mean_hz = [](double a, double b) {
        // The frequency at t is 100 * exp(k * t), with k = ln 10 for a tenfold rise in one second;
        // its integral counts the turns. This gives about 106 Hz over the first 50 ms and 945 Hz
        // over the last.
        double k = std::log(10.0);
        return 100 * (std::exp(k * b) - std::exp(k * a)) / k / (b - a);
    };
    // The windows are the first and last 50 ms of the first sweep and the first 50 ms of the
    // second, which is why two seconds are generated.
    std::vector<int32_t> start(left.begin(), left.begin() + w), end(left.begin() + rate - w, left.begin() + rate),
        again(left.begin() + rate, left.begin() + rate + w);
    EXPECT_NEAR(frequency(start, rate), mean_hz(0, 0.05), 3);
    // The measurement spans only whole periods inside the window, not its full width, so it can
    // differ from the mean; the limit is wider here, where the pitch climbs faster in Hz.
    EXPECT_NEAR(frequency(end, rate), mean_hz(0.95, 1), 10);
    EXPECT_NEAR(frequency(again, rate), mean_hz(0, 0.05), 3);
    EXPECT_NEAR(peak_dbfs(left), -6, 0.01);
}

TEST(SignalGenerator, NoiseIsTheSameEveryRunPerSeedAndWithinItsLevel) {
    auto a = generate("noise", 48000, 48000);
    auto b = generate("noise", 48000, 48000);
    auto c = generate("noise:7", 48000, 48000);
    EXPECT_EQ(a, b);
    // The default seed is 1, so seed 7 must give another sequence.
    EXPECT_NE(a, c);
    auto left = test::left_of(a);
    std::vector<int32_t> right;
    size_t same = 0;
    double sum = 0;
    for (const AudioFrame& f : a) {
        right.push_back(f.right);
        // The comparison adds 1 for each frame whose channels match; a few chance matches are
        // tolerated.
        same += f.left == f.right;
        sum += f.left;
    }
    EXPECT_LT(same, 10u);  // two channels of their own
    // The level is a hard ceiling for noise, hence no tolerance above it. From below, -6.1 dB is
    // about 98.9% of that amplitude, which 48000 uniform samples are all but certain to exceed.
    EXPECT_LE(peak_dbfs(left), -6.0);
    EXPECT_GT(peak_dbfs(left), -6.1);
    // Uniform within +-a has an RMS of a / sqrt(3): 4.77 dB below the peak.
    EXPECT_NEAR(rms_dbfs(left), -6 - 4.77, 0.1);
    EXPECT_NEAR(rms_dbfs(right), -6 - 4.77, 0.1);
    // The mean as a fraction of full scale shows there is no constant offset. Chance alone moves
    // it by roughly 0.0013 over 48000 samples, well inside the limit.
    EXPECT_NEAR(sum / a.size() / 2147483648.0, 0, 0.01);
}

TEST(SignalGenerator, SilenceIsZeros) {
    for (const AudioFrame& f : generate("silence", 48000, 1000)) ASSERT_EQ(f, AudioFrame{});
}

}  // namespace
}  // namespace boardsim

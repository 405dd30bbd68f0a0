// Line in from sound files and line out to WAV files, checked through
// libsndfile: fixtures are written with it, results read back with it.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <fstream>
#include <random>

#include "host/audio_file_source.h"
#include "host/line_in.h"
#include "host/wav_file_sink.h"
#include "signal_measure.h"

namespace boardsim {
namespace {

std::string test_dir() {
    return test::fresh_dir(::testing::TempDir(), ::testing::UnitTest::GetInstance()->current_test_info()->name());
}

// Writes interleaved left-justified samples as a sound file.
void write_fixture(const std::string& path, int format, unsigned rate, int channels,
                   const std::vector<int32_t>& samples) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    ASSERT_EQ(sf_writef_int(f, samples.data(), static_cast<sf_count_t>(samples.size() / channels)),
              static_cast<sf_count_t>(samples.size() / channels));
    sf_close(f);
}

std::vector<int32_t> sine(unsigned rate, double hz, double dbfs, size_t frames) {
    std::vector<int32_t> s;
    double a = std::pow(10, dbfs / 20) * 2147483647.0;
    for (size_t i = 0; i < frames; ++i)
        s.push_back(static_cast<int32_t>(std::lround(a * std::sin(2 * M_PI * hz * i / rate))));
    return s;
}

std::vector<AudioFrame> pull(AudioSource& s, size_t n) {
    std::vector<AudioFrame> out;
    for (size_t i = 0; i < n; ++i) out.push_back(s.next(i));
    return out;
}

using test::read_wav;
using test::WavContents;

// At the file's own rate the samples come through untouched: a 24-bit
// stereo WAV frame for frame, then again from the top (loop) or zeros (pad).
TEST(AudioFileSource, AtTheFilesRateFramesPassExactlyThenLoopOrPad) {
    const std::string dir = test_dir(), path = dir + "/ramp.wav";
    std::mt19937 random(5);
    std::vector<int32_t> samples;
    for (int i = 0; i < 2 * 300; ++i) samples.push_back(static_cast<int32_t>(random() & 0xFFFFFF00u));
    write_fixture(path, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 32000, 2, samples);
    for (LineInEnd end : {LineInEnd::Loop, LineInEnd::Pad}) {
        AudioFileSource source(path, end);
        source.set_rate(32000);
        EXPECT_EQ(source.file_rate(), 32000u);
        EXPECT_EQ(source.file_frames(), 300u);
        auto frames = pull(source, 900);
        for (size_t i = 0; i < 900; ++i) {
            AudioFrame want = end == LineInEnd::Loop || i < 300
                                  ? AudioFrame{samples[2 * (i % 300)], samples[2 * (i % 300) + 1]}
                                  : AudioFrame{};
            ASSERT_EQ(frames[i], want) << "frame " << i << (end == LineInEnd::Loop ? " loop" : " pad");
        }
    }
}

TEST(AudioFileSource, MonoFeedsBothChannels) {
    const std::string dir = test_dir(), path = dir + "/mono.aiff";
    std::vector<int32_t> samples = {0x12340000, -0x7FFF0000, 0x00010000};
    write_fixture(path, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 48000, 1, samples);
    AudioFileSource source(path, LineInEnd::Pad);
    source.set_rate(48000);
    auto frames = pull(source, 4);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(frames[i], (AudioFrame{samples[i], samples[i]})) << i;
    EXPECT_EQ(frames[3], AudioFrame{});
}

// A 16-bit FLAC at 44100 Hz fed to a codec at 48000: the same tone at the
// same level, lasting the same time.
TEST(AudioFileSource, AnotherRateIsConvertedKeepingPitchLevelAndLength) {
    const std::string dir = test_dir(), path = dir + "/tone.flac";
    write_fixture(path, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 1, sine(44100, 1000, -6, 22050));
    AudioFileSource source(path, LineInEnd::Pad);
    source.set_rate(48000);
    auto frames = pull(source, 48000);
    size_t last = 0;
    for (size_t i = 0; i < frames.size(); ++i)
        if (frames[i] != AudioFrame{}) last = i;
    EXPECT_NEAR(static_cast<double>(last + 1), 24000, 100);  // half a second
    auto body = test::left_of(frames, 1000, 22000);
    EXPECT_NEAR(test::frequency(body, 48000), 1000, 0.1);
    EXPECT_NEAR(test::peak_dbfs(body), -6, 0.05);
}

// Looping through the converter: the tone goes on at its pitch over the
// seams, with no gap of silence.
TEST(AudioFileSource, LoopingAConvertedFileHasNoGap) {
    const std::string dir = test_dir(), path = dir + "/loop.wav";
    // 0.1 s of 500 Hz: a whole number of periods, so the loop is seamless.
    write_fixture(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 22050, 1, sine(22050, 500, -6, 2205));
    AudioFileSource source(path, LineInEnd::Loop);
    source.set_rate(48000);
    auto left = test::left_of(pull(source, 48000), 200);
    EXPECT_NEAR(test::frequency(left, 48000), 500, 0.1);
    for (size_t i = 0; i + 48 < left.size(); i += 48) {  // every millisecond has signal
        std::vector<int32_t> ms(left.begin() + i, left.begin() + i + 48);
        ASSERT_GT(test::peak_dbfs(ms), -7.0) << "at frame " << i;
    }
}

// The firmware changes the codec's rate a quarter of the way into a
// one-second file: the rest of the file follows at the new rate, neither
// restarted nor skipped.
TEST(AudioFileSource, ARateChangeCarriesOnFromThePlaceReached) {
    const std::string dir = test_dir(), path = dir + "/second.wav";
    write_fixture(path, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, 1, sine(48000, 1000, -6, 48000));
    AudioFileSource source(path, LineInEnd::Pad);
    source.set_rate(48000);
    pull(source, 12000);
    source.set_rate(24000);
    auto rest = pull(source, 24000);
    size_t sound = 0;
    for (const AudioFrame& f : rest) sound += f != AudioFrame{};
    EXPECT_NEAR(static_cast<double>(sound), 18000, 50);  // three quarters of a second
    EXPECT_NEAR(test::frequency(test::left_of(rest, 100, 17000), 24000), 1000, 0.2);
}

TEST(LineIn, ClearErrorsForWhatCannotFeedIt) {
    const std::string dir = test_dir();
    std::ofstream(dir + "/notes.txt") << "not sound at all, just words\n";
    // clang-format off
    struct Case { std::string source; std::string message; };
    // clang-format on
    const Case cases[] = {
        {dir + "/missing.wav", dir + "/missing.wav: No such file or directory"},
        {dir + "/notes.txt", dir + "/notes.txt: not a sound file that can be read"},
        {dir, dir + ": is a directory"},
        {"tone:abc", "'tone:abc' is not a signal: use tone:HZ[:DBFS], sweep:F1-F2:SECONDS, noise[:SEED] or silence"},
        {"sweep:1-2", "'sweep:1-2' is not a signal"},
    };
    for (const Case& c : cases) {
        try {
            make_line_in(c.source);
            ADD_FAILURE() << c.source << " was accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
        }
    }
}

TEST(WavFileSink, FramesReadBackBitForBitAsA24BitWav) {
    const std::string dir = test_dir(), path = dir + "/out.wav";
    std::mt19937 random(9);
    std::vector<AudioFrame> put;
    for (int i = 0; i < 10000; ++i) {
        // What an 18-bit converter gives: the low 14 bits are zero.
        auto v18 = [&] { return static_cast<int32_t>(random() << 14); };
        put.push_back({v18(), v18()});
    }
    put.push_back({INT32_MIN, static_cast<int32_t>(0x7FFFC000)});  // both ends of the scale
    {
        WavFileSink sink(path);
        sink.set_rate(48000);
        for (size_t i = 0; i < put.size(); ++i) sink.put(i, put[i]);
        EXPECT_TRUE(test::dir_entries(dir).size() == 1 && test::dir_entries(dir)[0] != "out.wav")
            << "the file appears only when complete";
        sink.finish();
    }
    WavContents w = read_wav(path);
    EXPECT_EQ(w.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    EXPECT_EQ(w.info.samplerate, 48000);
    EXPECT_EQ(w.info.channels, 2);
    EXPECT_EQ(w.frames, put);
    EXPECT_EQ(test::dir_entries(dir), std::vector<std::string>{"out.wav"});
}

TEST(WavFileSink, NothingIsLeftWhenTheRunDoesNotFinishTheFile) {
    const std::string dir = test_dir();
    {
        WavFileSink sink(dir + "/out.wav");
        sink.set_rate(48000);
        for (int i = 0; i < 20000; ++i) sink.put(i, {i * (1 << 14), -i * (1 << 14)});
    }
    EXPECT_TRUE(test::dir_entries(dir).empty());
}

TEST(WavFileSink, ARunWithoutFramesGivesAnEmptyWav) {
    const std::string dir = test_dir(), path = dir + "/quiet.wav";
    WavFileSink sink(path);
    sink.set_rate(44100);
    sink.finish();
    WavContents w = read_wav(path);
    EXPECT_EQ(w.info.samplerate, 44100);
    EXPECT_EQ(w.info.frames, 0);
}

// The DAC idles at 48000 Hz (silence) until the firmware sets 44100 and
// plays: the file is at 44100, the silence kept as long as it lasted, and
// the sound bit-exact.
TEST(WavFileSink, TheFileTakesTheRateOfTheFirstSound) {
    const std::string dir = test_dir(), path = dir + "/late.wav";
    std::vector<int32_t> tone = sine(44100, 1000, -6, 4410);
    for (int32_t& v : tone) v &= ~0xFF;
    {
        WavFileSink sink(path);
        sink.set_rate(48000);
        for (int i = 0; i < 24000; ++i) sink.put(i, {});
        sink.set_rate(44100);
        for (size_t i = 0; i < tone.size(); ++i) sink.put(i, {tone[i], 0});
        EXPECT_EQ(sink.rate_changes(), 0u);
        sink.finish();
    }
    WavContents w = read_wav(path);
    EXPECT_EQ(w.info.samplerate, 44100);
    ASSERT_EQ(w.frames.size(), 22050 + tone.size());
    for (size_t i = 0; i < 22050; ++i) ASSERT_EQ(w.frames[i], AudioFrame{}) << i;
    for (size_t i = 0; i < tone.size(); ++i) ASSERT_EQ(w.frames[22050 + i], (AudioFrame{tone[i], 0})) << i;
}

// The firmware moves the DAC from 48000 to 24000 Hz half way: the file stays
// at 48000, its first part bit-exact, the second converted, the tone at the
// same pitch and the length the board time that passed.
TEST(WavFileSink, ARateChangeIsConvertedToTheFilesRate) {
    const std::string dir = test_dir(), path = dir + "/change.wav";
    std::vector<int32_t> first = sine(48000, 1000, -6, 24000), second = sine(24000, 1000, -6, 12000);
    for (int32_t& v : first) v &= ~0xFF;  // what 24 bits hold
    {
        WavFileSink sink(path);
        sink.set_rate(48000);
        for (size_t i = 0; i < first.size(); ++i) sink.put(i, {first[i], first[i]});
        sink.set_rate(24000);
        for (size_t i = 0; i < second.size(); ++i) sink.put(i, {second[i], -second[i]});
        EXPECT_EQ(sink.file_rate(), 48000u);
        EXPECT_EQ(sink.rate_changes(), 1u);
        sink.finish();
    }
    WavContents w = read_wav(path);
    EXPECT_EQ(w.info.samplerate, 48000);
    EXPECT_NEAR(static_cast<double>(w.frames.size()), 48000, 50);
    for (size_t i = 0; i < first.size(); ++i) ASSERT_EQ(w.frames[i], (AudioFrame{first[i], first[i]})) << i;
    auto later = test::left_of(w.frames, 26000, 20000);
    EXPECT_NEAR(test::frequency(later, 48000), 1000, 0.1);
    EXPECT_NEAR(test::peak_dbfs(later), -6, 0.1);
    EXPECT_EQ(w.frames[30000].right, -w.frames[30000].left);
}

TEST(WavFileSink, AnUnwritablePathIsRefusedAtOnce) {
    const std::string dir = test_dir();
    for (const std::string& path : {dir + "/no/such/dir/out.wav", dir}) {
        try {
            WavFileSink sink(path);
            ADD_FAILURE() << path << " was accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind(path + ": ", 0), 0u) << e.what();
        }
    }
}

}  // namespace
}  // namespace boardsim

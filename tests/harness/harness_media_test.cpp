// The harness's sound and picture ends on a real image: line in fed from a
// signal, line out captured and written to a WAV, the screen as pixels and
// as a PNG.
#include <gtest/gtest.h>
#include <png.h>
#include <sndfile.h>

#include "harness/harness.h"
#include "signal_measure.h"

namespace boardsim {
namespace {

std::string test_dir() {
    return test::fresh_dir(::testing::TempDir(),
                           std::string("harness_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
}

std::vector<AudioFrame> read_wav(const std::string& path, SF_INFO& info) {
    std::vector<AudioFrame> frames;
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return frames;
    std::vector<int32_t> buf(static_cast<size_t>(info.frames * info.channels));
    sf_readf_int(f, buf.data(), info.frames);
    for (size_t i = 0; i + 1 < buf.size(); i += 2) frames.push_back({buf[i], buf[i + 1]});
    sf_close(f);
    return frames;
}

TEST(HarnessMedia, LineInComesBackOnLineOutCapturedAndInAWav) {
    const std::string dir = test_dir(), wav = dir + "/out.wav";
    Harness h;
    h.load_elf(PASSTHROUGH_IMAGE_PATH);
    h.feed_line_in("tone:2000:-12");
    TestAudioSink& capture = h.line_out();
    h.record_line_out(wav);
    ASSERT_EQ(h.run_cycles(h.board().config().cpu_hz / 5).why, StopWhy::Cycles);  // 0.2 s
    EXPECT_TRUE(test::dir_entries(dir).size() == 1 && test::dir_entries(dir)[0] != "out.wav");
    h.finish_line_out();

    const std::vector<AudioFrame>& frames = capture.frames;
    EXPECT_NEAR(static_cast<double>(frames.size()), 9600, 5);
    EXPECT_EQ(capture.rate, 48000u);
    auto left = test::left_of(frames, 100);
    EXPECT_NEAR(test::frequency(left, 48000), 2000, 0.5);
    EXPECT_NEAR(test::peak_dbfs(left), -12, 0.05);
    // One frame per AC-link frame of board time.
    const auto& c = capture.cycles;
    EXPECT_NEAR(static_cast<double>(c.back() - c.front()) / static_cast<double>(c.size() - 1), 50e6 / 48000, 0.01);

    SF_INFO info{};
    EXPECT_EQ(read_wav(wav, info), frames);  // the file holds exactly what was captured
    EXPECT_EQ(info.samplerate, 48000);
}

TEST(HarnessMedia, ALineInThatCannotFeedIsRefused) {
    Harness h;
    EXPECT_THROW(h.feed_line_in("tone:-1"), std::runtime_error);
    EXPECT_THROW(h.feed_line_in(test_dir() + "/missing.flac"), std::runtime_error);
    EXPECT_THROW(h.record_line_out(test_dir() + "/no/such/dir.wav"), std::runtime_error);
}

// A framebuffer in RAM shown on the display: its PNG holds the picture
// pixel for pixel.
TEST(HarnessMedia, TheFramebufferAsPixelsAndAsAPng) {
    const std::string dir = test_dir(), png_path = dir + "/fb.png";
    Harness h;
    h.load_elf(PASSTHROUGH_IMAGE_PATH);
    const uint32_t fb = 0x40100000;
    auto colour = [](unsigned x, unsigned y) { return (x * 0x010203u + y * 0x030201u) & 0x00FFFFFFu; };
    for (unsigned y = 0; y < 600; y += 7)
        for (unsigned x = 0; x < 800; ++x) h.write_word(fb + 4 * (y * 800 + x), colour(x, y));
    ASSERT_TRUE(h.bus().write(0xA0030018, 4, fb));
    ASSERT_TRUE(h.bus().write(0xA0030000, 4, 2));  // show the framebuffer
    RgbImage picture = h.picture();
    ASSERT_EQ(picture.width, 800u);
    ASSERT_EQ(picture.height, 600u);
    EXPECT_EQ(Harness::pixel(picture, 123, 7 * 40), colour(123, 7 * 40));

    h.screenshot(png_path);
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&png, png_path.c_str()));
    png.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> back(PNG_IMAGE_SIZE(png));
    ASSERT_TRUE(png_image_finish_read(&png, nullptr, back.data(), 0, nullptr));
    EXPECT_EQ(back, picture.rgb);
}

}  // namespace
}  // namespace boardsim

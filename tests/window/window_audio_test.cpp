// Live sound without a sound device: the line out's jitter buffer as the
// device's callback drains it, the device opened at the codec's rate, and
// the line in from what a capture device recorded.
#include <gtest/gtest.h>

#include <vector>

#include "sdl_dummy.h"
#include "window/live_audio.h"

namespace boardsim::window_test {
namespace {

// Drives the live audio buffers by hand in place of a sound device: a test puts frames in as the
// board would, calls fill or recorded as the device's callback would, and checks the samples and
// the fifo's counters. The opener handed to the lines only notes the rate it is asked for; the
// last test instead opens an SDL device on the dummy driver. Each index gives its own pair of
// opposite samples, so a lost or misplaced frame shows, but index 0 looks the same as silence.
AudioFrame frame(int i) { return AudioFrame{i << 14, -(i << 14)}; }

struct Opened {
    std::vector<unsigned> rates;
    bool ok = true;
    LiveLineOut::Opener opener() {
        // The lambda keeps a pointer to this object, so an Opened has to outlive the line it is
        // given to; ok is read when the device is opened, not when the opener is made.
        return [this](unsigned hz) {
            rates.push_back(hz);
            return ok;
        };
    }
};

TEST(LiveLineOut, OpensTheDeviceAtTheCodecRateAndPlaysEveryFrameInOrder) {
    Opened dev;
    LiveLineOut out(dev.opener());
    out.set_rate(48000);
    EXPECT_EQ(dev.rates, std::vector<unsigned>{48000});
    out.set_rate(48000);
    EXPECT_EQ(dev.rates.size(), 1u) << "the same rate keeps the device";

    // One second at the codec's rate: the board runs a jitter buffer ahead,
    // then the device takes 512 frames each time the board has put 512.
    const int n = 48000, chunk = 512;
    const int ahead = int(48000 * LiveLineOut::kJitterMs / 1000);
    std::vector<int32_t> played, buf(2 * chunk);
    int put = 0;
    auto put_until = [&](int end) {
        for (; put < end && put < n; ++put) out.put(uint64_t(put) * 1042, frame(put));
    };
    put_until(ahead);
    while (out.fifo().frames_popped() < uint64_t(n)) {
        put_until(put + chunk);
        out.fill(buf.data(), chunk);
        played.insert(played.end(), buf.begin(), buf.end());
        // Ends the test if frames never come out, as the loop would otherwise collect silence for
        // ever.
        ASSERT_LT(played.size(), size_t(4 * n));
    }
    ASSERT_GE(played.size(), size_t(2 * n));
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(played[2 * i], frame(i).left) << i;
        ASSERT_EQ(played[2 * i + 1], frame(i).right) << i;
    }
    // Drained past the end: silence, and one starvation counted.
    for (size_t i = 2 * n; i < played.size(); ++i) ASSERT_EQ(played[i], 0);
    // 48000 frames are 93 fills of 512 and 384 more, so the 94th fill runs short and pads 128
    // frames with silence.
    EXPECT_EQ(out.fifo().starvations(), 1u);
    EXPECT_EQ(out.fifo().dropped(), 0u);

    out.set_rate(44100);
    EXPECT_EQ(dev.rates, (std::vector<unsigned>{48000, 44100})) << "a new codec rate reopens the device";
}

TEST(LiveLineOut, PlaysSilenceUntilTheJitterBufferIsFullAgain) {
    Opened dev;
    LiveLineOut out(dev.opener());
    out.set_rate(48000);
    const size_t target = 48000 * LiveLineOut::kJitterMs / 1000;
    // Numbering starts at 1 so that no frame looks like silence.
    for (size_t i = 0; i < target - 1; ++i) out.put(0, frame(int(i) + 1));
    // Starts as sevens, so the zeros must have been written by fill.
    std::vector<int32_t> buf(2 * 64, 7);
    out.fill(buf.data(), 64);
    for (int32_t v : buf) ASSERT_EQ(v, 0) << "one frame short of the jitter buffer";
    EXPECT_EQ(out.fifo().frames_popped(), 0u);
    out.put(0, frame(int(target)));
    out.fill(buf.data(), 64);
    EXPECT_EQ(buf[0], frame(1).left);
    // Two samples a frame: index 126 is the left sample of the 64th frame.
    EXPECT_EQ(buf[126], frame(64).left);
}

TEST(LiveLineOut, BoardFarAheadOfTheDeviceDropsTheOldestFrames) {
    Opened dev;
    LiveLineOut out(dev.opener());
    out.set_rate(8000);
    const size_t target = 8000 * LiveLineOut::kJitterMs / 1000, ceiling = 8000 * LiveLineOut::kCeilingMs / 1000;
    // Puts one frame more than the ceiling, which cuts the buffer back to the target level rather
    // than by a single frame.
    for (size_t i = 0; i <= ceiling; ++i) out.put(0, frame(int(i)));
    EXPECT_EQ(out.fifo().level(), target);
    EXPECT_EQ(out.fifo().dropped(), ceiling + 1 - target);
    std::vector<int32_t> buf(2);
    out.fill(buf.data(), 1);
    EXPECT_EQ(buf[0], frame(int(ceiling + 1 - target)).left) << "the newest frames are kept";
}

TEST(LiveLineOut, WithoutADeviceFramesAreDropped) {
    Opened dev;
    dev.ok = false;
    LiveLineOut out(dev.opener());
    out.set_rate(48000);
    EXPECT_FALSE(out.playing());
    out.put(0, frame(1));
    EXPECT_EQ(out.fifo().frames_pushed(), 0u);
}

TEST(LiveLineIn, GivesWhatWasRecordedAndSilenceWhenCaptureFallsBehind) {
    Opened dev;
    LiveLineIn in(dev.opener());
    in.set_rate(16000);
    EXPECT_EQ(dev.rates, std::vector<unsigned>{16000});
    const size_t target = 16000 * LiveLineOut::kJitterMs / 1000;
    std::vector<int32_t> rec;
    for (size_t i = 0; i < target; ++i) {
        rec.push_back(frame(int(i) + 1).left);
        rec.push_back(frame(int(i) + 1).right);
    }
    EXPECT_EQ(in.next(0), AudioFrame{}) << "nothing recorded yet";
    in.recorded(rec.data(), target);
    for (size_t i = 0; i < target; ++i) ASSERT_EQ(in.next(0), frame(int(i) + 1)) << i;
    EXPECT_EQ(in.next(0), AudioFrame{});
    // The read before any recording is not counted, only running dry after the buffer had filled.
    EXPECT_EQ(in.fifo().starvations(), 1u);
}

TEST(SdlAudioDevice, OpensAtTheRateAskedOnTheDummyDriver) {
    use_dummy_drivers();
    SdlAudioDevice dev(SdlAudioDevice::Direction::Playback, [](int32_t* out, size_t frames) {
        for (size_t i = 0; i < 2 * frames; ++i) out[i] = 0;
    });
    ASSERT_TRUE(dev.open(48000)) << dev.error();
    EXPECT_EQ(dev.opened_rate(), 48000u);
    // Opened again without a close, so a change of rate must work on an open device.
    ASSERT_TRUE(dev.open(22050)) << dev.error();
    EXPECT_EQ(dev.opened_rate(), 22050u);
    dev.close();
    EXPECT_EQ(dev.opened_rate(), 0u);
}

}  // namespace
}  // namespace boardsim::window_test

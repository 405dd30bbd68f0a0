// The one long run: a whole 300-second recording and then some, so the
// recording position wraps at the end of the buffer by itself.
#include "audio_fixture.h"

namespace boardsim::app_test {
namespace {

using LongRecording = Audio;

TEST_F(LongRecording, RecordingPastThreeHundredSecondsOverwritesTheBufferStart) {
    line_in.keep_cycles = false;
    h.board().ac97().set_line_out(nullptr);
    choose("1\r", kKeyMenu);
    key_starting('r', "Aufnahme\r\n");
    const uint32_t base = word("buffer");
    const uint32_t end_frames = kRecordWords / 2;
    h.run_cycles(300 * kSecond + kSecond / 2);
    key_starting('p', "Wiedergabe\r\n");
    const uint32_t after_wrap = (word("pPtr_w") - base) / 8;
    EXPECT_GT(after_wrap, 20000u);
    EXPECT_LT(after_wrap, 30000u);
    uint64_t tail_start = 0, head_start = 0;
    EXPECT_EQ(consecutive_run(buffer_frames(end_frames - 48000, 48000), tail_start), 48000u);
    EXPECT_EQ(consecutive_run(buffer_frames(0, after_wrap), head_start), after_wrap);
    EXPECT_EQ(head_start, IndexedLineIn::after(tail_start, 48000));
    EXPECT_GE(line_in.produced, end_frames + after_wrap);
}

}  // namespace
}  // namespace boardsim::app_test

// The text screen's lines on stderr: each completed line once, repeats of
// the line before counted, the count written once a second of board time,
// when the line changes and at the end.
#include "host/screen_echo.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace boardsim {
namespace {

class ScreenEchoTest : public ::testing::Test {
protected:
    void SetUp() override { out_ = open_memstream(&buf_, &len_); }
    void TearDown() override {
        if (out_) std::fclose(out_);
        std::free(buf_);
    }
    // Writes the text through the display's character register, as the
    // firmware does.
    void type(const std::string& text) {
        for (char c : text) ASSERT_TRUE(board_.display().write(Display::kCharacter, 4, static_cast<uint8_t>(c)));
    }
    std::string written() {
        std::fflush(out_);
        return std::string(buf_, len_);
    }

    Board board_;
    std::FILE* out_ = nullptr;
    char* buf_ = nullptr;
    size_t len_ = 0;
};

TEST_F(ScreenEchoTest, LinesOnceAndRepeatsCounted) {
    ScreenEcho echo(board_, out_);
    type("Status : 1\r\nStatus : 1\r\nStatus : 1\r\nnext\r\nunfinished");
    echo.after_slice();
    EXPECT_EQ(written(), "screen| Status : 1\nscreen| (the line above 2 more times)\nscreen| next\n");
    type("\r\n");
    type("unfinished\r\n");
    echo.finish();
    EXPECT_EQ(written(),
              "screen| Status : 1\nscreen| (the line above 2 more times)\nscreen| next\nscreen| unfinished\n"
              "screen| (the line above 1 more time)\n");
}

TEST_F(ScreenEchoTest, ALongRunOfRepeatsIsCountedOnceASecondOfBoardTime) {
    ScreenEcho echo(board_, out_);
    type("tick\r\n");
    const Cycle second = board_.config().cpu_hz;
    for (Cycle at = 0; at <= 2 * second; at += second / 4) {
        board_.scheduler().set_now(at);
        type("tick\r\n");
    }
    echo.after_slice();
    // repeats at 0, 1/4 .. 1 s: the fifth (at 1 s) closes the first count
    EXPECT_EQ(written(), "screen| tick\nscreen| (the line above 5 more times)\n");
    echo.finish();
    EXPECT_EQ(written(),
              "screen| tick\nscreen| (the line above 5 more times)\nscreen| (the line above 4 more times)\n");
}

TEST_F(ScreenEchoTest, AWrapAtTheLastColumnCompletesTheLine) {
    ScreenEcho echo(board_, out_);
    type(std::string(Display::kColumns, 'x') + "y\r\n");
    echo.finish();
    EXPECT_EQ(written(), "screen| " + std::string(Display::kColumns, 'x') + "\nscreen| y\n");
}

}  // namespace
}  // namespace boardsim

// The console demo (firmware/tests/demo) in the emulator: each typed line
// comes back reversed and upper-cased, and the LED word counts the lines.
#include <gtest/gtest.h>

#include <string>

#include "board_for_images.h"
#include "harness/harness.h"

namespace boardsim {
namespace {

TEST(DemoImage, AnswersEachLineAndCountsItOnTheLeds) {
    Harness h(board_for_images());
    h.load_elf(DEMO_IMAGE);
    const std::string banner = h.expect("> ");
    EXPECT_NE(banner.find("boardsim demo"), std::string::npos) << banner;
    EXPECT_EQ(h.board().leds().value(), 0u);

    struct Exchange {
        const char* typed;
        const char* answer;  // after the echo of the line
    };
    const Exchange kExchanges[] = {
        {"hello\r", "hello\r\nOLLEH   [line 1]\r\n> "},
        {"Ab1 z\r", "Ab1 z\r\nZ 1BA   [line 2]\r\n> "},
        {"\r", "\r\n   [line 3]\r\n> "},
    };
    unsigned lines = 0;
    for (const auto& x : kExchanges) {
        SCOPED_TRACE(x.typed);
        h.send(x.typed);
        EXPECT_EQ(h.expect("> "), x.answer);
        EXPECT_EQ(h.board().leds().value(), ++lines);
    }
}

}  // namespace
}  // namespace boardsim

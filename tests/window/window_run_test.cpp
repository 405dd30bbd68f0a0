// The window as a port of the run loop on a real board: what it shows
// follows the board, and closing it ends the run.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstring>

#include "harness/harness.h"
#include "host/runner.h"
#include "sdl_dummy.h"
#include "window/window_front_end.h"

namespace boardsim::window_test {
namespace {

// Stores 0x8001 to the LED word, then counts in a loop for ever:
//   lui t0, 0xA000; ori t1, zero, 0x8001; sw t1, 0(t0);
//   loop: addiu t2, t2, 1; j loop; nop
const std::vector<uint32_t> kLedProgram = {0x3C08A000u, 0x34098001u, 0xAD090000u,
                                           0x254A0001u, 0x08000003u, 0x00000000u};

class WindowRun : public ::testing::Test {
protected:
    void SetUp() override {
        auto w = open_window();
        ASSERT_TRUE(w);
        window = w.get();
        WindowFrontEnd::Feeds f;
        f.cpu_hz = h.board().config().cpu_hz;
        f.now = [this] { return h.board().now(); };
        f.leds = [this] { return h.board().leds().value(); };
        front = std::make_unique<WindowFrontEnd>(std::move(w), std::move(f));
        h.load_words(0x40000000u, kLedProgram);
    }
    Harness h;
    BoardWindow* window = nullptr;
    std::unique_ptr<WindowFrontEnd> front;
};

TEST_F(WindowRun, ClosingTheWindowEndsTheRun) {
    Runner runner(h.board());
    runner.add_port(*front);
    SDL_Event quit;
    SDL_zero(quit);
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    EXPECT_EQ(runner.run(h.board().now() + 50'000'000), Runner::End::Quit);
    EXPECT_LT(h.board().now(), 50'000'000u) << "the run ended before its limit";
    EXPECT_TRUE(front->quit_requested());
}

TEST_F(WindowRun, ShowsTheLedWordTheFirmwareStored) {
    Runner runner(h.board());
    runner.add_port(*front);
    ASSERT_EQ(runner.run(h.board().now() + 1'000'000), Runner::End::Limit);  // 20 ms: a frame has passed
    EXPECT_GE(front->pictures_shown(), 1u);
    RgbImage shown = window->read_pixels();
    ASSERT_FALSE(shown.rgb.empty());
    for (unsigned bit : {0u, 1u, 14u, 15u}) {
        const uint8_t* p = shown.pixel(WindowCanvas::lamp_x(bit) + 4, WindowCanvas::kLampY + 4);
        bool on = bit == 0 || bit == 15;
        EXPECT_EQ(std::memcmp(p, on ? WindowCanvas::kLampOn : WindowCanvas::kLampOff, 3), 0) << bit;
    }
}

}  // namespace
}  // namespace boardsim::window_test

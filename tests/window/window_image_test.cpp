// The window on the board running the window test image, as a person uses
// it: the banner on the text screen, keys typed in the window echoed on
// UART 0 and the screen, and '#' switching to the framebuffer.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstring>

#include "dev/ps2_keyboard.h"
#include "harness/harness.h"
#include "host/runner.h"
#include "sdl_dummy.h"
#include "window/window_front_end.h"

namespace boardsim::window_test {
namespace {

constexpr uint64_t kMs = 50'000;

void push_key(SDL_Scancode code, bool down) {
    SDL_Event e;
    SDL_zero(e);
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.keysym.scancode = code;
    SDL_PushEvent(&e);
}
void push_tap(SDL_Scancode code) {
    push_key(code, true);
    push_key(code, false);
}

class WindowImage : public ::testing::Test {
protected:
    void SetUp() override {
        auto w = open_window();
        ASSERT_TRUE(w);
        window = w.get();
        keyboard.set_typematic_repeat(true);
        h.board().ps2(0).plug(&keyboard);
        w->set_inputs(&keyboard, nullptr);
        WindowFrontEnd::Feeds f;
        f.cpu_hz = h.board().config().cpu_hz;
        f.now = [this] { return h.board().now(); };
        f.leds = [this] { return h.board().leds().value(); };
        f.picture = [this] { return h.board().display().picture(); };
        f.cursor = [this]() -> std::optional<CursorCell> {
            const Display& d = h.board().display();
            if (d.shows_framebuffer()) return std::nullopt;
            return CursorCell{d.cursor_column(), d.cursor_row()};
        };
        front = std::make_unique<WindowFrontEnd>(std::move(w), std::move(f));
        h.load_elf(WINDOW_TEST_IMAGE);
        ASSERT_TRUE(h.run_until_output("window test: ready\r\n")) << h.last_run().describe();
        h.take_output();
    }
    void TearDown() override { h.board().ps2(0).unplug(); }

    // Board time in the run loop with the window as its port.
    Runner::End run_for(uint64_t cycles) {
        Runner runner(h.board());
        runner.add_port(*front);
        Runner::End end = runner.run(h.board().now() + cycles);
        front->redraw(h.board().now());
        return end;
    }

    Harness h;
    Ps2Keyboard keyboard;
    BoardWindow* window = nullptr;
    std::unique_ptr<WindowFrontEnd> front;
};

TEST_F(WindowImage, KeysTypedInTheWindowComeBackOnUartZeroAndTheScreen) {
    // "Hz@ä" on the German keyboard, at the US places of its keys.
    push_key(SDL_SCANCODE_LSHIFT, true);
    push_tap(SDL_SCANCODE_H);
    push_key(SDL_SCANCODE_LSHIFT, false);
    push_tap(SDL_SCANCODE_Y);
    push_key(SDL_SCANCODE_RALT, true);
    push_tap(SDL_SCANCODE_Q);
    push_key(SDL_SCANCODE_RALT, false);
    push_tap(SDL_SCANCODE_APOSTROPHE);
    ASSERT_EQ(run_for(150 * kMs), Runner::End::Limit);

    EXPECT_EQ(h.take_output(), "Hz@\xE4");
    EXPECT_EQ(h.board().display().text(), "window test: type on the board's keyboard\nHz@\xC3\xA4\n");

    // The window shows the display's picture, with the cursor after the
    // last character (drawn as in a frame where the blinking cursor is on).
    front->redraw(0);
    RgbImage shown = window->read_pixels();
    ASSERT_FALSE(shown.rgb.empty());
    RgbImage picture = h.board().display().picture();
    const unsigned cursor_top = 2 * WindowCanvas::kCellHeight - WindowCanvas::kCursorRows;
    for (unsigned y = 0; y < cursor_top; ++y)
        ASSERT_EQ(std::memcmp(shown.pixel(0, y), picture.pixel(0, y), WindowCanvas::kScreenWidth * 3), 0) << y;
    const uint8_t* cursor = shown.pixel(4 * WindowCanvas::kCellWidth, cursor_top);
    EXPECT_EQ(std::memcmp(cursor, WindowCanvas::kCursorColour, 3), 0) << "the cursor in column 4 of row 1";
}

TEST_F(WindowImage, HashSwitchesToTheFramebuffer) {
    push_tap(SDL_SCANCODE_BACKSLASH);  // the # key of an ISO keyboard, as many hosts report it
    ASSERT_EQ(run_for(100 * kMs), Runner::End::Limit);
    EXPECT_EQ(h.take_output(), "") << "the switch is not echoed";
    ASSERT_TRUE(h.board().display().shows_framebuffer());
    RgbImage shown = window->read_pixels();
    ASSERT_FALSE(shown.rgb.empty());
    const uint8_t cyan[3] = {0x00, 0xFF, 0xFF}, black[3] = {0, 0, 0};
    struct Dot {
        unsigned x, y;
        const uint8_t* rgb;
    } dots[] = {{0, 0, cyan}, {799, 599, cyan}, {400, 300, cyan}, {100, 50, black}, {400, 200, black}};
    for (const Dot& d : dots) EXPECT_EQ(std::memcmp(shown.pixel(d.x, d.y), d.rgb, 3), 0) << d.x << "," << d.y;
}

}  // namespace
}  // namespace boardsim::window_test

// Typing in the window reaches the firmware: host key events go through the
// window into the keyboard on port 0, the firmware's keyboard decoder in
// the console test image turns them into characters, and the firmware
// echoes them on UART 0.
#include <SDL2/SDL.h>

#include <string>

#include "console_image.h"
#include "dev/ps2_keyboard.h"
#include "sdl_dummy.h"

namespace boardsim::console_test {
namespace {

class WindowTyping : public ConsoleImage {};

void key(BoardWindow& w, SDL_Scancode code, bool down) {
    SDL_Event e;
    SDL_zero(e);
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.keysym.scancode = code;
    SDL_PushEvent(&e);
    w.poll();
}

void tap(BoardWindow& w, SDL_Scancode code) {
    key(w, code, true);
    key(w, code, false);
}

TEST_F(WindowTyping, KeysTypedInTheWindowReachTheKeyboardDecoder) {
    auto window = window_test::open_window();
    ASSERT_TRUE(window);
    Ps2Keyboard keyboard;
    keyboard.set_typematic_repeat(true);
    h.board().ps2(0).plug(&keyboard);
    window->set_inputs(&keyboard, nullptr);

    // "Hz@ä" on a German keyboard, typed at the US places of its keys.
    key(*window, SDL_SCANCODE_LSHIFT, true);
    tap(*window, SDL_SCANCODE_H);
    key(*window, SDL_SCANCODE_LSHIFT, false);
    tap(*window, SDL_SCANCODE_Y);
    key(*window, SDL_SCANCODE_RALT, true);
    tap(*window, SDL_SCANCODE_Q);
    key(*window, SDL_SCANCODE_RALT, false);
    tap(*window, SDL_SCANCODE_APOSTROPHE);

    // The firmware reads each character from console port 2 (the keyboard
    // on PS/2 port 0, through its decoder) and echoes it to UART 0.
    const std::string expected = "Hz@\xE4";
    for (size_t i = 0; i < expected.size(); ++i) {
        uint32_t c = call("readchar", {2});
        call("writechar", {0, c & 0xFF});
    }
    ASSERT_TRUE(h.run_until_output(expected, 0, 10'000'000)) << h.last_run().describe();
    EXPECT_EQ(h.take_output(), expected);
    window->set_inputs(nullptr, nullptr);
    h.board().ps2(0).unplug();
}

}  // namespace
}  // namespace boardsim::console_test

// Typing in the window reaches the firmware: host key events go through the
// window into the keyboard on port 0, and the firmware's keyboard decoder
// in the console test image turns them into characters.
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

    const std::string expected = "Hz@\xE4";
    std::string got;
    for (int calls = 0; calls < 64 && got.size() < expected.size(); ++calls) {
        int c = call_signed("con_readchar", {ps2_record(0)});
        if (c != -1) got.push_back(static_cast<char>(c));
    }
    EXPECT_EQ(got, expected);
    window->set_inputs(nullptr, nullptr);
    h.board().ps2(0).unplug();
}

}  // namespace
}  // namespace boardsim::console_test

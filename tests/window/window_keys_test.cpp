// Host key events through the window into the board's keyboard: the scan
// code set 2 bytes the keyboard model sends for what the user does on the
// host's keyboard, by key position.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <vector>

#include "dev/ps2_keyboard.h"
#include "dev/ps2_mouse.h"
#include "sdl_dummy.h"
#include "window/sdl_keymap.h"

namespace boardsim::window_test {
namespace {

using Bytes = std::vector<uint8_t>;

// One host key event: a scancode going down (or, with up, coming up);
// repeat marks the host's own auto-repeat.
struct HostKey {
    SDL_Scancode code;
    bool up = false;
    // Set for a press the host makes by itself while a key stays down. The board's keyboard must
    // send nothing more for it, since any repeats are its own to make.
    bool repeat = false;
};
HostKey down(SDL_Scancode c) { return {c, false, false}; }
HostKey up(SDL_Scancode c) { return {c, true, false}; }
HostKey host_repeat(SDL_Scancode c) { return {c, false, true}; }

// Builds the event for passing straight to handle(), past SDL's queue. Only the scancode names the
// key: SDL_zero leaves keysym.sym at 0, so the expected bytes can come out only if the window goes
// by key position and not by the host's layout.
SDL_Event key_event(const HostKey& k) {
    SDL_Event e;
    SDL_zero(e);
    e.type = k.up ? SDL_KEYUP : SDL_KEYDOWN;
    e.key.state = k.up ? SDL_RELEASED : SDL_PRESSED;
    e.key.repeat = k.repeat ? 1 : 0;
    e.key.keysym.scancode = k.code;
    return e;
}

// Everything the keyboard has to send, in order (a keyboard on no port
// hands its bytes straight out).
Bytes drain(Ps2Keyboard& kb) {
    // The limit of 256 ends the loop should the keyboard go on reporting output. The longest
    // sequence expected here is 11 bytes, so a result cut off at the limit still fails its
    // comparison.
    Bytes b;
    while (kb.has_output() && b.size() < 256) b.push_back(kb.take_output());
    return b;
}

// One row of the table: the events go in one after the other, and bytes must equal the whole
// output. An empty bytes therefore says that the events send nothing at all.
struct KeyCase {
    const char* what;
    std::vector<HostKey> events;
    Bytes bytes;
};

// Runs each case on a fresh keyboard but through one shared window. What the window remembers
// about held keys would carry over, which is why each round ends with a loss of focus.
TEST(WindowKeys, HostKeysSendTheScanCodesOfTheKeyAtTheirPlace) {
    auto window = open_window();
    ASSERT_TRUE(window);
    const SDL_Scancode A = SDL_SCANCODE_A, Y = SDL_SCANCODE_Y, Z = SDL_SCANCODE_Z, Q = SDL_SCANCODE_Q,
                       SHIFT = SDL_SCANCODE_LSHIFT, ALTGR = SDL_SCANCODE_RALT, CTRL = SDL_SCANCODE_LCTRL;
    // A press sends the key's code and a release sends 0xF0 before it; extended keys put 0xE0 in
    // front of both. So AltGr with q reads as E0 11 (AltGr down), 15 (q down), F0 15 (q up), E0 F0
    // 11 (AltGr up). The host's layout plays no part: the key at the US Y place gives 0x35 even
    // though a German keyboard prints Z on it.
    const KeyCase cases[] = {
        {"letter a", {down(A), up(A)}, {0x1C, 0xF0, 0x1C}},
        {"US Y place is the German Z", {down(Y), up(Y)}, {0x35, 0xF0, 0x35}},
        {"US Z place is the German Y", {down(Z), up(Z)}, {0x1A, 0xF0, 0x1A}},
        {"umlauts o a u",
         {down(SDL_SCANCODE_SEMICOLON), up(SDL_SCANCODE_SEMICOLON), down(SDL_SCANCODE_APOSTROPHE),
          up(SDL_SCANCODE_APOSTROPHE), down(SDL_SCANCODE_LEFTBRACKET), up(SDL_SCANCODE_LEFTBRACKET)},
         {0x4C, 0xF0, 0x4C, 0x52, 0xF0, 0x52, 0x54, 0xF0, 0x54}},
        {"sharp s and acute",
         {down(SDL_SCANCODE_MINUS), up(SDL_SCANCODE_MINUS), down(SDL_SCANCODE_EQUALS), up(SDL_SCANCODE_EQUALS)},
         {0x4E, 0xF0, 0x4E, 0x55, 0xF0, 0x55}},
        {"Shift a", {down(SHIFT), down(A), up(A), up(SHIFT)}, {0x12, 0x1C, 0xF0, 0x1C, 0xF0, 0x12}},
        {"AltGr q (@)", {down(ALTGR), down(Q), up(Q), up(ALTGR)}, {0xE0, 0x11, 0x15, 0xF0, 0x15, 0xE0, 0xF0, 0x11}},
        {"AltGr e (euro)",
         {down(ALTGR), down(SDL_SCANCODE_E), up(SDL_SCANCODE_E), up(ALTGR)},
         {0xE0, 0x11, 0x24, 0xF0, 0x24, 0xE0, 0xF0, 0x11}},
        {"AltGr + (~) on the key right of the u umlaut",
         {down(ALTGR), down(SDL_SCANCODE_RIGHTBRACKET), up(SDL_SCANCODE_RIGHTBRACKET), up(ALTGR)},
         {0xE0, 0x11, 0x5B, 0xF0, 0x5B, 0xE0, 0xF0, 0x11}},
        {"AltGr < (|) on the ISO key",
         {down(ALTGR), down(SDL_SCANCODE_NONUSBACKSLASH), up(SDL_SCANCODE_NONUSBACKSLASH), up(ALTGR)},
         {0xE0, 0x11, 0x61, 0xF0, 0x61, 0xE0, 0xF0, 0x11}},
        {"hash from either report of its key",
         {down(SDL_SCANCODE_NONUSHASH), up(SDL_SCANCODE_NONUSHASH), down(SDL_SCANCODE_BACKSLASH),
          up(SDL_SCANCODE_BACKSLASH)},
         {0x5D, 0xF0, 0x5D, 0x5D, 0xF0, 0x5D}},
        {"Ctrl c, both Ctrls",
         {down(CTRL), down(SDL_SCANCODE_C), up(SDL_SCANCODE_C), up(CTRL), down(SDL_SCANCODE_RCTRL),
          up(SDL_SCANCODE_RCTRL)},
         {0x14, 0x21, 0xF0, 0x21, 0xF0, 0x14, 0xE0, 0x14, 0xE0, 0xF0, 0x14}},
        {"arrows",
         {down(SDL_SCANCODE_UP), up(SDL_SCANCODE_UP), down(SDL_SCANCODE_LEFT), up(SDL_SCANCODE_LEFT)},
         {0xE0, 0x75, 0xE0, 0xF0, 0x75, 0xE0, 0x6B, 0xE0, 0xF0, 0x6B}},
        {"insert delete home end",
         {down(SDL_SCANCODE_INSERT), down(SDL_SCANCODE_DELETE), down(SDL_SCANCODE_HOME), down(SDL_SCANCODE_END)},
         {0xE0, 0x70, 0xE0, 0x71, 0xE0, 0x6C, 0xE0, 0x69}},
        {"keypad 7, 0, comma",
         {down(SDL_SCANCODE_KP_7), up(SDL_SCANCODE_KP_7), down(SDL_SCANCODE_KP_0), down(SDL_SCANCODE_KP_PERIOD)},
         {0x6C, 0xF0, 0x6C, 0x70, 0x71}},
        {"keypad Enter, slash, star, minus, plus",
         {down(SDL_SCANCODE_KP_ENTER), down(SDL_SCANCODE_KP_DIVIDE), down(SDL_SCANCODE_KP_MULTIPLY),
          down(SDL_SCANCODE_KP_MINUS), down(SDL_SCANCODE_KP_PLUS)},
         {0xE0, 0x5A, 0xE0, 0x4A, 0x7C, 0x7B, 0x79}},
        {"Num Lock, F1, F12, Esc",
         {down(SDL_SCANCODE_NUMLOCKCLEAR), down(SDL_SCANCODE_F1), down(SDL_SCANCODE_F12), down(SDL_SCANCODE_ESCAPE)},
         {0x77, 0x05, 0x07, 0x76}},
        {"the host's repeats are left out", {down(A), host_repeat(A), host_repeat(A), up(A)}, {0x1C, 0xF0, 0x1C}},
        {"a release never pressed here is left out", {up(A)}, {}},
        {"keys the board's keyboard lacks send nothing", {down(SDL_SCANCODE_F13), down(SDL_SCANCODE_MUTE)}, {}},
    };
    for (const KeyCase& c : cases) {
        // Lives for one round only, so the window must be pointed at the new keyboard before any
        // event is handled.
        Ps2Keyboard kb;
        window->set_inputs(&kb, nullptr);
        for (const HostKey& k : c.events) window->handle(key_event(k));
        EXPECT_EQ(drain(kb), c.bytes) << c.what;
        // Leave nothing held for the next case.
        SDL_Event lost;
        // Some cases only press keys; "Num Lock, F1, F12, Esc" ends with four of them down. The
        // loss of focus comes after the comparison and while kb still exists, so the release bytes
        // it causes go into this keyboard and vanish with it.
        SDL_zero(lost);
        lost.type = SDL_WINDOWEVENT;
        lost.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
        window->handle(lost);
    }
    // The last case's keyboard ended with the loop body, so the window must not keep its address.
    window->set_inputs(nullptr, nullptr);
}

// A release that happens while another window has the focus may not be reported here, and the
// firmware would then see Shift or AltGr as stuck. The window has to send the releases itself when
// the focus goes.
TEST(WindowKeys, KeysHeldWhenTheWindowLosesTheFocusAreReleased) {
    auto window = open_window();
    ASSERT_TRUE(window);
    Ps2Keyboard kb;
    window->set_inputs(&kb, nullptr);
    window->handle(key_event(down(SDL_SCANCODE_LSHIFT)));
    window->handle(key_event(down(SDL_SCANCODE_RALT)));
    // Emptying the output here keeps the press bytes apart from the release bytes checked below.
    EXPECT_EQ(drain(kb), (Bytes{0x12, 0xE0, 0x11}));
    SDL_Event lost;
    SDL_zero(lost);
    lost.type = SDL_WINDOWEVENT;
    lost.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    window->handle(lost);
    Bytes released = drain(kb);
    // Shift is released first and AltGr second, each with its full break code, including the 0xE0
    // of the extended key.
    EXPECT_EQ(released, (Bytes{0xF0, 0x12, 0xE0, 0xF0, 0x11}));
    // The window no longer counts Shift as held, so this release is dropped like that of a key it
    // has not seen pressed. Passing it on would send F0 12 twice for one press.
    window->handle(key_event(up(SDL_SCANCODE_LSHIFT)));  // its real release comes later
    EXPECT_EQ(drain(kb), Bytes{});
}

// Goes through the whole scancode range and ticks off the board keys reached. Two scancodes may
// share a key, as NONUSHASH and BACKSLASH do, and scancodes without a key are skipped. A key added
// to the board's keyboard without an entry in the map fails here by its number.
TEST(WindowKeys, EveryKeyOfTheBoardKeyboardHasAHostPlace) {
    std::vector<bool> seen(kKeyCount, false);
    for (int sc = 0; sc < SDL_NUM_SCANCODES; ++sc)
        if (auto k = key_for_scancode(static_cast<SDL_Scancode>(sc))) seen[static_cast<unsigned>(*k)] = true;
    for (unsigned k = 0; k < kKeyCount; ++k) EXPECT_TRUE(seen[k]) << "key " << k;
}

// Movement and button changes handled between two polls are expected as a single packet, with the
// movements added up.
TEST(WindowKeys, MouseMovementAndButtonsBecomeOnePacketAtATime) {
    auto window = open_window();
    ASSERT_TRUE(window);
    Ps2Mouse mouse;
    mouse.host_sent(0xF4);  // enable reporting
    ASSERT_TRUE(mouse.has_output());
    // Takes the mouse's reply to the command, which would otherwise stand in front of the packet
    // read below.
    mouse.take_output();
    window->set_inputs(nullptr, &mouse);
    auto motion = [&](int dx, int dy) {
        SDL_Event e;
        SDL_zero(e);
        e.type = SDL_MOUSEMOTION;
        e.motion.xrel = dx;
        e.motion.yrel = dy;
        window->handle(e);
    };
    // The two movements add up to 5 across and 2 down.
    motion(3, 1);
    motion(2, 1);  // down on the screen is negative y for the mouse
    SDL_Event press;
    SDL_zero(press);
    press.type = SDL_MOUSEBUTTONDOWN;
    press.button.button = SDL_BUTTON_LEFT;
    window->handle(press);
    window->poll();
    Bytes packet;
    while (mouse.has_output()) packet.push_back(mouse.take_output());
    // The first byte, 0x29, is 0x08 (set in every PS/2 packet) plus 0x01 for the left button plus
    // 0x20 for a negative y. Then come x = 5 and y = -2, which is 0xFE in two's complement.
    EXPECT_EQ(packet, (Bytes{0x29, 0x05, 0xFE}));
    // The button is still down, but nothing has changed since the last packet, so this poll must
    // stay silent.
    window->poll();
    EXPECT_FALSE(mouse.has_output()) << "no movement, no packet";
    window->set_inputs(nullptr, nullptr);
}

}  // namespace
}  // namespace boardsim::window_test

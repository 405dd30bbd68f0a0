// The keyboard's host port: keys going down and up, as a test or a window
// front end reports them. The keyboard model turns them into scan codes.
#pragma once
#include <cstdint>

namespace boardsim {

// The keys of a German PC keyboard (105 keys), named after their German
// legends where those differ from the US ones: Key::Z is the key right of T,
// Key::Y the one right of the < key. Names describe positions, not
// characters; which character a key gives is the layout's business.
enum class Key : uint8_t {
    // clang-format off
    Esc, F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    PrintScreen, ScrollLock, Pause,
    Caret, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9, Digit0,
    SharpS, Acute, Backspace,
    Tab, Q, W, E, R, T, Z, U, I, O, P, UUmlaut, Plus, Enter,
    CapsLock, A, S, D, F, G, H, J, K, L, OUmlaut, AUmlaut, Hash,
    LeftShift, Less, Y, X, C, V, B, N, M, Comma, Period, Minus, RightShift,
    LeftCtrl, LeftWin, LeftAlt, Space, AltGr, RightWin, Menu, RightCtrl,
    Insert, Delete, Home, End, PageUp, PageDown, Up, Down, Left, Right,
    NumLock, KeypadDivide, KeypadMultiply, KeypadMinus, KeypadPlus, KeypadEnter,
    KeypadDecimal, Keypad0, Keypad1, Keypad2, Keypad3, Keypad4, Keypad5, Keypad6,
    Keypad7, Keypad8, Keypad9,
    // clang-format on
};
constexpr unsigned kKeyCount = static_cast<unsigned>(Key::Keypad9) + 1;

class KeyEvents {
public:
    virtual ~KeyEvents() = default;
    virtual void key_down(Key key) = 0;
    virtual void key_up(Key key) = 0;
};

}  // namespace boardsim

/*
 * Translates SDL scancodes into board keys with one stateless switch, going by where a key sits
 * and not by the character it types on the host. Modifiers play no part, so a key gives the same
 * result on press and release whatever else is held down. Three board keys accept two scancodes
 * each, so the mapping cannot be inverted without choosing one of them. Scancodes not listed yield
 * an empty optional, which the caller has to check before using the key.
 */
#include "window/sdl_keymap.h"

namespace boardsim {

std::optional<Key> key_for_scancode(SDL_Scancode code) {
    // Letters and digits run in the same order in both enums, apart from
    // the swapped Y and Z, so they are spelled out with the rest.
    switch (code) {
        case SDL_SCANCODE_ESCAPE: return Key::Esc;
        case SDL_SCANCODE_F1: return Key::F1;
        case SDL_SCANCODE_F2: return Key::F2;
        case SDL_SCANCODE_F3: return Key::F3;
        case SDL_SCANCODE_F4: return Key::F4;
        case SDL_SCANCODE_F5: return Key::F5;
        case SDL_SCANCODE_F6: return Key::F6;
        case SDL_SCANCODE_F7: return Key::F7;
        case SDL_SCANCODE_F8: return Key::F8;
        case SDL_SCANCODE_F9: return Key::F9;
        case SDL_SCANCODE_F10: return Key::F10;
        case SDL_SCANCODE_F11: return Key::F11;
        case SDL_SCANCODE_F12: return Key::F12;
        case SDL_SCANCODE_PRINTSCREEN: return Key::PrintScreen;
        case SDL_SCANCODE_SCROLLLOCK: return Key::ScrollLock;
        case SDL_SCANCODE_PAUSE: return Key::Pause;

        // The place left of 1, a grave accent on a US keyboard, carries the caret on a German one.
        case SDL_SCANCODE_GRAVE: return Key::Caret;
        case SDL_SCANCODE_1: return Key::Digit1;
        case SDL_SCANCODE_2: return Key::Digit2;
        case SDL_SCANCODE_3: return Key::Digit3;
        case SDL_SCANCODE_4: return Key::Digit4;
        case SDL_SCANCODE_5: return Key::Digit5;
        case SDL_SCANCODE_6: return Key::Digit6;
        case SDL_SCANCODE_7: return Key::Digit7;
        case SDL_SCANCODE_8: return Key::Digit8;
        case SDL_SCANCODE_9: return Key::Digit9;
        // Zero comes after 9, as on the keyboard's row; SDL's scancodes for the digits also run
        // from 1 to 9 and then 0.
        case SDL_SCANCODE_0: return Key::Digit0;
        // The two places right of 0 differ from their US names: minus is the sharp s and equals is
        // the acute accent.
        case SDL_SCANCODE_MINUS: return Key::SharpS;
        case SDL_SCANCODE_EQUALS: return Key::Acute;
        case SDL_SCANCODE_BACKSPACE: return Key::Backspace;

        case SDL_SCANCODE_TAB: return Key::Tab;
        case SDL_SCANCODE_Q: return Key::Q;
        case SDL_SCANCODE_W: return Key::W;
        case SDL_SCANCODE_E: return Key::E;
        case SDL_SCANCODE_R: return Key::R;
        case SDL_SCANCODE_T: return Key::T;
        // One half of the swap; the other is at SDL_SCANCODE_Z in the bottom row. Change both
        // together, or two scancodes would give the same letter and the other letter could not be
        // typed.
        case SDL_SCANCODE_Y: return Key::Z;
        case SDL_SCANCODE_U: return Key::U;
        case SDL_SCANCODE_I: return Key::I;
        case SDL_SCANCODE_O: return Key::O;
        case SDL_SCANCODE_P: return Key::P;
        // The two places right of P: a US left bracket gives U umlaut, a right bracket gives plus.
        case SDL_SCANCODE_LEFTBRACKET: return Key::UUmlaut;
        case SDL_SCANCODE_RIGHTBRACKET: return Key::Plus;
        case SDL_SCANCODE_RETURN: return Key::Enter;

        case SDL_SCANCODE_CAPSLOCK: return Key::CapsLock;
        case SDL_SCANCODE_A: return Key::A;
        case SDL_SCANCODE_S: return Key::S;
        case SDL_SCANCODE_D: return Key::D;
        case SDL_SCANCODE_F: return Key::F;
        case SDL_SCANCODE_G: return Key::G;
        case SDL_SCANCODE_H: return Key::H;
        case SDL_SCANCODE_J: return Key::J;
        case SDL_SCANCODE_K: return Key::K;
        case SDL_SCANCODE_L: return Key::L;
        // The two places right of L hold O umlaut and A umlaut, where a US keyboard has semicolon
        // and apostrophe.
        case SDL_SCANCODE_SEMICOLON: return Key::OUmlaut;
        case SDL_SCANCODE_APOSTROPHE: return Key::AUmlaut;
        // Both codes have to stay, because hosts differ in which one they report for this single
        // key.
        case SDL_SCANCODE_NONUSHASH:
        case SDL_SCANCODE_BACKSLASH: return Key::Hash;

        case SDL_SCANCODE_LSHIFT: return Key::LeftShift;
        // The extra ISO key between left Shift and the bottom letter row, which US keyboards lack;
        // it types the less-than sign.
        case SDL_SCANCODE_NONUSBACKSLASH: return Key::Less;
        case SDL_SCANCODE_Z: return Key::Y;
        case SDL_SCANCODE_X: return Key::X;
        case SDL_SCANCODE_C: return Key::C;
        case SDL_SCANCODE_V: return Key::V;
        case SDL_SCANCODE_B: return Key::B;
        case SDL_SCANCODE_N: return Key::N;
        case SDL_SCANCODE_M: return Key::M;
        case SDL_SCANCODE_COMMA: return Key::Comma;
        case SDL_SCANCODE_PERIOD: return Key::Period;
        // The US slash place is the German minus, while SDL_SCANCODE_MINUS above is the sharp s.
        // Matching these by name would mix them up.
        case SDL_SCANCODE_SLASH: return Key::Minus;
        case SDL_SCANCODE_RSHIFT: return Key::RightShift;

        case SDL_SCANCODE_LCTRL: return Key::LeftCtrl;
        case SDL_SCANCODE_LGUI: return Key::LeftWin;
        case SDL_SCANCODE_LALT: return Key::LeftAlt;
        case SDL_SCANCODE_SPACE: return Key::Space;
        // Some hosts report the AltGr key as MODE instead of right Alt, so both lead to the same
        // key.
        case SDL_SCANCODE_RALT:
        case SDL_SCANCODE_MODE: return Key::AltGr;
        case SDL_SCANCODE_RGUI: return Key::RightWin;
        case SDL_SCANCODE_APPLICATION: return Key::Menu;
        case SDL_SCANCODE_RCTRL: return Key::RightCtrl;

        case SDL_SCANCODE_INSERT: return Key::Insert;
        case SDL_SCANCODE_DELETE: return Key::Delete;
        case SDL_SCANCODE_HOME: return Key::Home;
        case SDL_SCANCODE_END: return Key::End;
        case SDL_SCANCODE_PAGEUP: return Key::PageUp;
        case SDL_SCANCODE_PAGEDOWN: return Key::PageDown;
        case SDL_SCANCODE_UP: return Key::Up;
        case SDL_SCANCODE_DOWN: return Key::Down;
        case SDL_SCANCODE_LEFT: return Key::Left;
        case SDL_SCANCODE_RIGHT: return Key::Right;

        // SDL names this key for both its roles, Num Lock on a PC and Clear on a Mac keypad.
        case SDL_SCANCODE_NUMLOCKCLEAR: return Key::NumLock;
        case SDL_SCANCODE_KP_DIVIDE: return Key::KeypadDivide;
        case SDL_SCANCODE_KP_MULTIPLY: return Key::KeypadMultiply;
        case SDL_SCANCODE_KP_MINUS: return Key::KeypadMinus;
        case SDL_SCANCODE_KP_PLUS: return Key::KeypadPlus;
        case SDL_SCANCODE_KP_ENTER: return Key::KeypadEnter;
        // The keypad's decimal key is a period or a comma depending on the layout; the board has
        // one key for both.
        case SDL_SCANCODE_KP_PERIOD:
        case SDL_SCANCODE_KP_COMMA: return Key::KeypadDecimal;
        // Keypad digits stay apart from the digit row, so the board can tell the two groups apart.
        // Num Lock is not looked at here: keypad 7 is Keypad7 whether the lock is on or off.
        case SDL_SCANCODE_KP_0: return Key::Keypad0;
        case SDL_SCANCODE_KP_1: return Key::Keypad1;
        case SDL_SCANCODE_KP_2: return Key::Keypad2;
        case SDL_SCANCODE_KP_3: return Key::Keypad3;
        case SDL_SCANCODE_KP_4: return Key::Keypad4;
        case SDL_SCANCODE_KP_5: return Key::Keypad5;
        case SDL_SCANCODE_KP_6: return Key::Keypad6;
        case SDL_SCANCODE_KP_7: return Key::Keypad7;
        case SDL_SCANCODE_KP_8: return Key::Keypad8;
        case SDL_SCANCODE_KP_9: return Key::Keypad9;
        // Leaves unknown keys without a substitute, so that no wrong key reaches the board.
        default: return std::nullopt;
    }
}

}  // namespace boardsim

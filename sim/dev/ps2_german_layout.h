// The German keyboard layout as a typist uses it: which key, with which
// modifier, gives a character.
#pragma once
#include <optional>

#include "core/key_events.h"

namespace boardsim {

enum class KeyModifier { None, Shift, AltGr };

struct KeyStroke {
    Key key;
    KeyModifier modifier;
    bool operator==(const KeyStroke& o) const { return key == o.key && modifier == o.modifier; }
};

// The stroke that types `ch` (a Unicode code point) on a German keyboard, or
// nothing when no single stroke does. The accent keys ^ and ´ are taken as
// typing their own character, as they do when followed by a space. Line feed
// is Enter, tab is Tab, backspace is Backspace and escape is Esc.
std::optional<KeyStroke> german_key_stroke(char32_t ch);

}  // namespace boardsim

// The host keyboard as the board's German keyboard: SDL reports where a key
// sits (its scancode, named after the US legend at that place), and the
// board's keyboard is named by place too, so the mapping is one of
// positions, whatever layout the host uses.
#pragma once
#include <SDL2/SDL_scancode.h>

#include <optional>

#include "core/key_events.h"

namespace boardsim {

// The board key at the place of an SDL scancode; nothing for keys a 105-key
// German keyboard does not have (media keys, F13 and up ...). The US Y and Z
// places are the German Z and Y; the key left of Enter on an ISO keyboard
// (reported as NONUSHASH, or as BACKSLASH by many hosts) is #; right Alt
// is AltGr.
std::optional<Key> key_for_scancode(SDL_Scancode code);

}  // namespace boardsim

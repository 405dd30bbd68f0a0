// Scan code set 2: the bytes a PS/2 keyboard sends when a key goes down and
// when it comes up.
#pragma once
#include <cstdint>
#include <vector>

#include "core/key_events.h"

namespace boardsim {

// A plain key sends its code down and 0xF0 and its code up; the extra keys
// put 0xE0 in front of both. Print Screen and Pause send the longer
// sequences real keyboards send (Pause has no release sequence at all).
std::vector<uint8_t> scan_code_make(Key key);
std::vector<uint8_t> scan_code_break(Key key);

}  // namespace boardsim

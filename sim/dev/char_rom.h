// The display's character ROM: 8 x 16 pixel glyphs for the 256 codes
// (ISO 8859-1, with the board's euro sign at 0x80 and ampersand at 0xE6).
#pragma once
#include <cstdint>

namespace boardsim {

constexpr unsigned kGlyphWidth = 8, kGlyphHeight = 16;

// Row r of code c is kCharRom[c][r]; bit 7 is the leftmost pixel.
extern const uint8_t kCharRom[256][16];

}  // namespace boardsim

// The status panel's lettering: a 5 x 7 dot font of capitals, digits and
// the few signs the panel writes, drawn into an RGB picture.
#pragma once
#include <cstdint>
#include <string_view>

#include "core/frame_sink.h"

namespace boardsim {

struct Rgb {
    uint8_t r, g, b;
};

constexpr unsigned kPanelGlyphWidth = 5, kPanelGlyphHeight = 7;

// Writes `text` with its top left corner at (x, y), each dot `scale` pixels
// square and one dot column between letters. Small letters show as capitals;
// a character the font lacks shows as a blank. Pixels outside the picture
// are left out. Returns the x just past the text.
unsigned draw_panel_text(RgbImage& image, unsigned x, unsigned y, std::string_view text, Rgb colour,
                         unsigned scale = 1);

// The dots of one character, a row per entry, bit 4 the leftmost column;
// nullptr when the font lacks it.
const uint8_t* panel_glyph(char c);

}  // namespace boardsim

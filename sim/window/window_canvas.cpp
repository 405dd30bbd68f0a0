/*
 * Composes the window's contents in one 800 x 692 RGB picture held in memory. The display takes
 * the top 600 rows and the status panel the 92 below; set_screen and set_panel each repaint their
 * own part in full, so either can be called without the other.
 */
#include "window/window_canvas.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "window/panel_font.h"

namespace boardsim {

WindowCanvas::WindowCanvas() {
    image_.width = kWidth;
    image_.height = kHeight;
    image_.rgb.assign(size_t(kWidth) * kHeight * 3, 0);
    // Draws an idle panel, so the picture is complete before any state arrives.
    set_panel(PanelState{});
}

void WindowCanvas::fill(unsigned x, unsigned y, unsigned w, unsigned h, const uint8_t rgb[3]) {
    for (unsigned py = y; py < y + h && py < kHeight; ++py)
        for (unsigned px = x; px < x + w && px < kWidth; ++px) std::memcpy(image_.pixel(px, py), rgb, 3);
}

void WindowCanvas::set_screen(const RgbImage& picture, std::optional<CursorCell> cursor) {
    const unsigned w = std::min(picture.width, kScreenWidth), h = std::min(picture.height, kScreenHeight);
    // A picture with fewer bytes than its size calls for is not read at all; the screen goes
    // black.
    const bool complete = picture.rgb.size() >= size_t(picture.width) * picture.height * 3;
    for (unsigned y = 0; y < kScreenHeight; ++y) {
        uint8_t* row = image_.pixel(0, y);
        size_t copied = 0;
        if (complete && y < h) {
            std::memcpy(row, picture.pixel(0, y), size_t(w) * 3);
            copied = size_t(w) * 3;
        }
        // For a picture 640 wide, 1920 bytes are copied and the remaining 480 cleared.
        std::memset(row + copied, 0, size_t(kScreenWidth) * 3 - copied);
    }
    if (cursor && cursor->column * kCellWidth < kScreenWidth && (cursor->row + 1) * kCellHeight <= kScreenHeight)
        fill(cursor->column * kCellWidth, (cursor->row + 1) * kCellHeight - kCursorRows, kCellWidth, kCursorRows,
             kCursorColour);
}

void WindowCanvas::set_panel(const PanelState& state) {
    const uint8_t grey[3] = {kPanelGrey, kPanelGrey, kPanelGrey};
    // Wipes the old lettering, which the new text would otherwise be drawn over.
    fill(0, kScreenHeight, kWidth, kPanelHeight, grey);
    const Rgb label{0xC0, 0xC0, 0xC0};

    draw_panel_text(image_, 8, kLampY + 1, "LEDS", label, 2);
    for (unsigned bit = 0; bit < 16; ++bit)
        fill(lamp_x(bit), kLampY, kLampSize, kLampSize, (state.leds >> bit) & 1 ? kLampOn : kLampOff);

    const char* names[2] = {"IN", "OUT"};
    const float* levels[2] = {state.line_in, state.line_out};
    for (unsigned line = 0; line < 2; ++line) {
        draw_panel_text(image_, kMeterX - 40, meter_y(line, 0) + 2, names[line], label, 1);
        for (unsigned ch = 0; ch < 2; ++ch) {
            float v = std::clamp(levels[line][ch], 0.0f, 1.0f);
            // A level of 0.5 lights 120 of the 240 columns and leaves 120 dark.
            auto lit = static_cast<unsigned>(std::lround(v * kMeterWidth));
            unsigned y = meter_y(line, ch);
            fill(kMeterX, y, lit, kMeterHeight, kMeterOn);
            fill(kMeterX + lit, y, kMeterWidth - lit, kMeterHeight, kMeterOff);
        }
    }

    for (size_t i = 0; i < state.text.size() && i < kMaxTextLines; ++i)
        draw_panel_text(image_, 8, kTextY + unsigned(i) * kTextLinePitch, state.text[i], label, kTextScale);
}

}  // namespace boardsim

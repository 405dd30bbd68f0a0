// What the board window shows, as one RGB picture: the display's picture on
// top, and under it a panel with the LED word as a row of lamps, the line in
// and line out levels and a few lines of status text. Kept apart from SDL so
// that what the window shows is plain pixels.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/frame_sink.h"

namespace boardsim {

// The text screen's cursor: its cell on the 100 x 37 grid of 8 x 16 cells.
struct CursorCell {
    unsigned column = 0, row = 0;
};

struct PanelState {
    uint32_t leds = 0;  // bits 0..15 are lamps
    float line_in[2] = {0, 0};  // peak levels since the last picture, 0..1 of full scale
    float line_out[2] = {0, 0};
    std::vector<std::string> text;  // status lines (time, speed, counters)
};

class WindowCanvas {
public:
    static constexpr unsigned kScreenWidth = 800, kScreenHeight = 600;
    static constexpr unsigned kPanelHeight = 92;
    static constexpr unsigned kWidth = kScreenWidth, kHeight = kScreenHeight + kPanelHeight;

    // The lamps: bit 15 is the leftmost, so the row reads as a binary number.
    static constexpr unsigned kLampSize = 16, kLampPitch = 22, kLampX = 64, kLampY = kScreenHeight + 8;
    static constexpr unsigned kMeterX = 500, kMeterWidth = 240, kMeterHeight = 5;
    static constexpr unsigned kTextY = kScreenHeight + 36, kTextLinePitch = 18, kTextScale = 2;
    static constexpr unsigned kMaxTextLines = 3;

    static constexpr uint8_t kPanelGrey = 0x22;
    static constexpr uint8_t kLampOn[3] = {0xFF, 0x30, 0x20}, kLampOff[3] = {0x48, 0x14, 0x10};
    static constexpr uint8_t kMeterOn[3] = {0x30, 0xD0, 0x40}, kMeterOff[3] = {0x10, 0x10, 0x10};

    WindowCanvas();

    // The screen part: a picture of the display's size is copied as it is;
    // another size is clipped or padded with black at the right and bottom.
    // A cursor shows as a line over the bottom two pixel rows of its cell,
    // in the text's colour.
    void set_screen(const RgbImage& picture, std::optional<CursorCell> cursor = std::nullopt);
    static constexpr unsigned kCellWidth = 8, kCellHeight = 16, kCursorRows = 2;
    static constexpr uint8_t kCursorColour[3] = {0xC0, 0xC0, 0xC0};
    void set_panel(const PanelState& state);

    const RgbImage& image() const { return image_; }

    // Where lamp `bit` sits (its top left corner).
    static unsigned lamp_x(unsigned bit) { return kLampX + (15 - bit) * kLampPitch; }
    // Where the meter of `line` (0 in, 1 out) and `channel` (0 left, 1 right) sits.
    static unsigned meter_y(unsigned line, unsigned channel) {
        return kScreenHeight + 6 + line * 14 + channel * (kMeterHeight + 1);
    }

private:
    void fill(unsigned x, unsigned y, unsigned w, unsigned h, const uint8_t rgb[3]);
    RgbImage image_;
};

}  // namespace boardsim

// What the window shows, read back from SDL's renderer: the display's
// picture pixel for pixel, the LED lamps, the level meters and the panel's
// lettering.
#include <gtest/gtest.h>

#include <cstring>

#include "sdl_dummy.h"
#include "window/panel_font.h"
#include "window/window_canvas.h"

namespace boardsim::window_test {
namespace {

using C = WindowCanvas;

// A test picture in which neighbouring pixels differ, so that a shift by one column or row or a
// swap of colour channels shows up. The pixel at (3, 5) is 3, 5, 42, the last from (3 ^ 5) * 7.
// Values are cut to eight bits, so the pattern repeats every 256 pixels each way. A size of 0 by 0
// gives an empty picture.
RgbImage pattern(unsigned w, unsigned h) {
    RgbImage img;
    img.width = w;
    img.height = h;
    img.rgb.resize(size_t(w) * h * 3);
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            uint8_t* p = img.pixel(x, y);
            p[0] = uint8_t(x);
            p[1] = uint8_t(y);
            p[2] = uint8_t((x ^ y) * 7);
        }
    return img;
}

bool same_colour(const uint8_t* p, const uint8_t rgb[3]) { return std::memcmp(p, rgb, 3) == 0; }

// Each test draws on a canvas of its own and checks what comes back through shown(), so the path
// through SDL's renderer is tested along with the drawing.
class WindowPixels : public ::testing::Test {
protected:
    void SetUp() override {
        window = open_window();
        ASSERT_TRUE(window);
    }
    // The size checks are EXPECTs and do not stop the test. Callers must therefore make sure that
    // rgb is not empty before they use pixel().
    RgbImage shown(const WindowCanvas& canvas) {
        window->show(canvas.image());
        RgbImage got = window->read_pixels();
        EXPECT_EQ(got.width, C::kWidth);
        EXPECT_EQ(got.height, C::kHeight);
        EXPECT_EQ(got.rgb.size(), size_t(C::kWidth) * C::kHeight * 3);
        return got;
    }
    std::unique_ptr<BoardWindow> window;
};

TEST_F(WindowPixels, ScreenAreaIsThePicturePixelForPixel) {
    WindowCanvas canvas;
    RgbImage picture = pattern(C::kScreenWidth, C::kScreenHeight);
    canvas.set_screen(picture);
    RgbImage got = shown(canvas);
    ASSERT_FALSE(got.rgb.empty());
    // Counts bad rows instead of failing at each one, so a broken picture gives one message. Only
    // the first kScreenWidth pixels of a row are compared, because the canvas may be wider than
    // the screen area.
    size_t wrong = 0;
    for (unsigned y = 0; y < C::kScreenHeight; ++y)
        wrong += std::memcmp(got.pixel(0, y), picture.pixel(0, y), C::kScreenWidth * 3) != 0;
    EXPECT_EQ(wrong, 0u) << "rows of the screen that differ";
}

TEST_F(WindowPixels, PictureOfAnotherSizeIsClippedAndPaddedWithBlack) {
    WindowCanvas canvas;
    // Fills the whole screen area first, so that any part the smaller picture fails to clear would
    // show up as leftover pattern.
    canvas.set_screen(pattern(C::kScreenWidth, C::kScreenHeight));
    canvas.set_screen(pattern(900, 10));
    RgbImage got = shown(canvas);
    ASSERT_FALSE(got.rgb.empty());
    const uint8_t black[3] = {0, 0, 0};
    RgbImage small = pattern(900, 10);
    // Row 9 is the last one the new picture has; its columns from kScreenWidth on are cut off. Row
    // 10 below it must already be black.
    EXPECT_EQ(std::memcmp(got.pixel(0, 9), small.pixel(0, 9), C::kScreenWidth * 3), 0);
    EXPECT_TRUE(same_colour(got.pixel(5, 10), black));
    EXPECT_TRUE(same_colour(got.pixel(799, 599), black));
}

TEST_F(WindowPixels, CursorIsALineUnderItsCell) {
    const uint8_t black[3] = {0, 0, 0};
    struct Case {
        // Cells run to column 99 and row 36. Column 100 and row 37 are the first ones outside, and
        // a cursor there must draw nothing.
        CursorCell cell;
        bool shown;
    } cases[] = {{{3, 2}, true}, {{99, 36}, true}, {{0, 0}, true}, {{100, 0}, false}, {{0, 37}, false}};
    for (const Case& c : cases) {
        WindowCanvas canvas;
        // An empty picture leaves the screen black, so every pixel of another colour belongs to
        // the cursor.
        canvas.set_screen(pattern(0, 0), c.cell);
        RgbImage got = shown(canvas);
        ASSERT_FALSE(got.rgb.empty());
        unsigned lit = 0;
        for (unsigned y = 0; y < C::kScreenHeight; ++y)
            for (unsigned x = 0; x < C::kScreenWidth; ++x) {
                const uint8_t* p = got.pixel(x, y);
                if (same_colour(p, black)) continue;
                ++lit;
                EXPECT_TRUE(same_colour(p, C::kCursorColour));
                EXPECT_EQ(x / C::kCellWidth, c.cell.column);
                EXPECT_GE(y, (c.cell.row + 1) * C::kCellHeight - C::kCursorRows);
                EXPECT_LT(y, (c.cell.row + 1) * C::kCellHeight);
            }
        // Every lit pixel was found inside the cursor's rectangle, so a count equal to its area
        // means that it is filled without gaps.
        EXPECT_EQ(lit, c.shown ? C::kCellWidth * C::kCursorRows : 0u) << c.cell.column << "," << c.cell.row;
    }
}

TEST_F(WindowPixels, LampsShowTheLowSixteenBitsOfTheLedWord) {
    WindowCanvas canvas;
    PanelState p;
    // 0x8005 lights lamps 15, 2 and 0. The upper half is all ones, so a lamp that took its state
    // from a bit above 15 would be wrongly lit.
    p.leds = 0xFFFF0000u | 0x8005u;  // bits above 15 have no lamp
    canvas.set_panel(p);
    RgbImage got = shown(canvas);
    ASSERT_FALSE(got.rgb.empty());
    for (unsigned bit = 0; bit < 16; ++bit) {
        bool on = (0x8005u >> bit) & 1;
        // Looks at the middle of the lamp, which leaves its edge free to be drawn differently.
        const uint8_t* centre = got.pixel(C::lamp_x(bit) + C::kLampSize / 2, C::kLampY + C::kLampSize / 2);
        EXPECT_TRUE(same_colour(centre, on ? C::kLampOn : C::kLampOff)) << "bit " << bit;
    }
    EXPECT_LT(C::lamp_x(15), C::lamp_x(0)) << "bit 15 on the left";
}

// A level of 0 lights nothing and 1 the full kMeterWidth; 0.25 lights a quarter of it. The four
// levels differ, so mixed up lines or channels are noticed.
TEST_F(WindowPixels, MetersAreLitInProportionToTheLevel) {
    WindowCanvas canvas;
    PanelState p;
    p.line_in[0] = 0.5f;
    p.line_in[1] = 0.0f;
    p.line_out[0] = 1.0f;
    p.line_out[1] = 0.25f;
    canvas.set_panel(p);
    RgbImage got = shown(canvas);
    ASSERT_FALSE(got.rgb.empty());
    struct Meter {
        unsigned line, channel;
        unsigned lit;
    } meters[] = {{0, 0, C::kMeterWidth / 2}, {0, 1, 0}, {1, 0, C::kMeterWidth}, {1, 1, C::kMeterWidth / 4}};
    for (const Meter& m : meters) {
        // Samples one pixel row, two below the top of the bar.
        unsigned y = C::meter_y(m.line, m.channel) + 2, lit = 0;
        for (unsigned x = C::kMeterX; x < C::kMeterX + C::kMeterWidth; ++x) {
            const uint8_t* px = got.pixel(x, y);
            // Each pixel must have one of the two meter colours, so whatever is not counted as lit
            // is known to be off.
            ASSERT_TRUE(same_colour(px, C::kMeterOn) || same_colour(px, C::kMeterOff)) << x;
            lit += same_colour(px, C::kMeterOn);
        }
        EXPECT_EQ(lit, m.lit) << "line " << m.line << " channel " << m.channel;
    }
}

TEST_F(WindowPixels, StatusTextIsDrawnWithThePanelFont) {
    WindowCanvas canvas;
    PanelState p;
    p.text = {"T1"};
    canvas.set_panel(p);
    RgbImage got = shown(canvas);
    ASSERT_FALSE(got.rgb.empty());
    // Each dot of the two glyphs is a 2 x 2 block, lit exactly where the
    // font has a dot.
    const char text[] = "T1";
    for (unsigned i = 0; i < 2; ++i) {
        const uint8_t* rows = panel_glyph(text[i]);
        ASSERT_NE(rows, nullptr);
        for (unsigned gy = 0; gy < kPanelGlyphHeight; ++gy)
            for (unsigned gx = 0; gx < kPanelGlyphWidth; ++gx) {
                // Text starts 8 pixels from the left, and each character takes its glyph's width
                // plus one empty dot column, all times kTextScale.
                unsigned x = 8 + i * (kPanelGlyphWidth + 1) * C::kTextScale + gx * C::kTextScale;
                unsigned y = C::kTextY + gy * C::kTextScale;
                // Bit 4 of a row is the leftmost dot, so the mask moves right as gx grows.
                bool dot = rows[gy] & (0x10u >> gx);
                // Samples the second pixel of the block in both directions, which would stay grey
                // if dots were drawn only one pixel large. A red value other than the panel's
                // counts as lit.
                EXPECT_EQ(got.pixel(x + 1, y + 1)[0] != C::kPanelGrey, dot) << text[i] << " " << gx << "," << gy;
            }
    }
    // Both cases share one glyph, down to the same pointer, and a character the font lacks gives
    // null, which code that draws text has to check for.
    EXPECT_EQ(panel_glyph('t'), panel_glyph('T'));
    EXPECT_EQ(panel_glyph('~'), nullptr);
}

}  // namespace
}  // namespace boardsim::window_test

// What the display shows, taken as a picture while real firmware code drives
// it: the framebuffers the control word selects, pixel for pixel, and the
// text screen through the character ROM.
#include <gtest/gtest.h>

#include <cstdint>

#include "dev/char_rom.h"
#include "harness/harness.h"

namespace boardsim {
namespace {

class PictureImage : public ::testing::Test {
protected:
    void SetUp() override {
        h.load_elf(AC97_TEST_IMAGE);
        ASSERT_TRUE(h.run_to_symbol("ac97_test_idle")) << h.last_run().describe();
    }
    uint32_t call(const char* fn, std::initializer_list<uint32_t> args = {}) {
        RunResult r = h.call(fn, args);
        EXPECT_TRUE(r) << fn << ": " << r.describe();
        return r.value;
    }
    // The pattern gx_fill_pattern draws, as the display shows it.
    static uint32_t pattern(uint32_t x, uint32_t y, uint32_t seed) {
        return (x * 0x0101u + y * 0x1F0003u + seed) & 0x00FFFFFFu;
    }
    Harness h;
};

TEST_F(PictureImage, TheFramebufferTheControlWordSelectsIsShownPixelForPixel) {
    uint32_t a = call("gx_alloc"), b = call("gx_alloc");
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    call("gx_fill_pattern", {a, 1, 0xAB});  // the top byte is not part of the colour
    call("gx_fill_pattern", {b, 0x5A5A5A, 0});
    // clang-format off
    struct Case { uint32_t control; uint32_t seed; };
    // clang-format on
    for (Case c : {Case{2, 1}, Case{6, 0x5A5A5A}}) {
        call("gx_show", {a, b, c.control});
        RgbImage img = h.picture();
        ASSERT_EQ(img.width, 800u);
        ASSERT_EQ(img.height, 600u);
        unsigned wrong = 0;
        for (uint32_t y = 0; y < 600; ++y)
            for (uint32_t x = 0; x < 800; ++x)
                if (Harness::pixel(img, x, y) != pattern(x, y, c.seed)) ++wrong;
        EXPECT_EQ(wrong, 0u) << "control " << c.control;
    }
    // The application's trace colour is cyan.
    h.write_word(a + 4 * (300 * 800 + 17), 0x0000FFFFu);
    call("gx_show", {a, a, 2});
    const RgbImage shot = h.picture();  // kept: the pixel pointer points into it
    const uint8_t* p = shot.pixel(17, 300);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[1], 255);
    EXPECT_EQ(p[2], 255);
}

TEST_F(PictureImage, ControlWithoutTheGraphicsBitShowsTheTextScreen) {
    uint32_t a = call("gx_alloc");
    call("gx_fill_pattern", {a, 1, 0});
    call("gx_show", {a, a, 2});
    call("gx_show", {a, a, 0});
    h.board().display().write(Display::kCursorColumn, 4, 3);
    h.board().display().write(Display::kCursorRow, 4, 2);
    for (char c : std::string("A\xE4")) call("writechar", {2, static_cast<uint8_t>(c)});
    RgbImage img = h.picture();
    unsigned lit = 0, wrong = 0;
    for (uint32_t y = 0; y < 600; ++y)
        for (uint32_t x = 0; x < 800; ++x) {
            uint32_t col = x / kGlyphWidth, row = y / kGlyphHeight;
            uint32_t expected = 0;
            if (row == 2 && (col == 3 || col == 4)) {
                uint8_t code = col == 3 ? 'A' : 0xE4;
                if (kCharRom[code][y % kGlyphHeight] & (0x80u >> (x % kGlyphWidth))) expected = Display::kTextColour;
            }
            if (expected) ++lit;
            if (Harness::pixel(img, x, y) != expected) ++wrong;
        }
    EXPECT_GT(lit, 20u);
    EXPECT_EQ(wrong, 0u);
}

}  // namespace
}  // namespace boardsim

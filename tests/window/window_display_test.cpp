// The board's display in the window: a known text screen and a known
// framebuffer, as the controller's registers set them, read back from what
// the window shows.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "board/board.h"
#include "sdl_dummy.h"
#include "window/window_canvas.h"

namespace boardsim::window_test {
namespace {

using C = WindowCanvas;

class WindowDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        window = open_window();
        ASSERT_TRUE(window);
    }
    void store(uint32_t reg, uint32_t v) { ASSERT_TRUE(board.display().write(reg, 4, v)); }
    void type(unsigned column, unsigned row, const char* text) {
        store(Display::kCursorColumn, column);
        store(Display::kCursorRow, row);
        for (const char* p = text; *p; ++p) store(Display::kCharacter, static_cast<uint8_t>(*p));
    }
    RgbImage shown(std::optional<CursorCell> cursor = std::nullopt) {
        WindowCanvas canvas;
        canvas.set_screen(board.display().picture(), cursor);
        window->show(canvas.image());
        return window->read_pixels();
    }
    // The pixels of one text cell, row after row.
    static std::vector<uint8_t> cell(const RgbImage& img, unsigned column, unsigned row) {
        std::vector<uint8_t> px;
        for (unsigned y = 0; y < C::kCellHeight; ++y) {
            const uint8_t* p = img.pixel(column * C::kCellWidth, row * C::kCellHeight + y);
            px.insert(px.end(), p, p + C::kCellWidth * 3);
        }
        return px;
    }
    static unsigned lit(const std::vector<uint8_t>& px) {
        unsigned n = 0;
        for (size_t i = 0; i < px.size(); i += 3) n += px[i] | px[i + 1] | px[i + 2] ? 1 : 0;
        return n;
    }

    Board board;
    std::unique_ptr<BoardWindow> window;
};

TEST_F(WindowDisplay, TextScreenShowsEachCharacterInItsCell) {
    type(0, 0, "HALLO");
    type(99, 35, "X");  // the last column (the cursor goes on to the last row)
    type(98, 36, "Y");  // the last row (a character in its last cell would scroll)
    type(10, 20, "H");
    RgbImage got = shown();
    ASSERT_FALSE(got.rgb.empty());
    const uint8_t grey[3] = {0xC0, 0xC0, 0xC0};
    std::set<std::pair<unsigned, unsigned>> written = {{0, 0}, {1, 0},   {2, 0},   {3, 0},
                                                       {4, 0}, {99, 35}, {98, 36}, {10, 20}};
    for (unsigned row = 0; row < Display::kRows; ++row)
        for (unsigned column = 0; column < Display::kColumns; ++column) {
            std::vector<uint8_t> px = cell(got, column, row);
            bool has = written.count({column, row}) != 0;
            EXPECT_EQ(lit(px) > 0, has) << column << "," << row;
            for (size_t i = 0; i < px.size(); i += 3)
                if (px[i] | px[i + 1] | px[i + 2]) {
                    ASSERT_EQ(std::memcmp(&px[i], grey, 3), 0);
                }
        }
    // One glyph per character: both Hs alike, the Ls alike, H and A not.
    EXPECT_EQ(cell(got, 0, 0), cell(got, 10, 20));
    EXPECT_EQ(cell(got, 2, 0), cell(got, 3, 0));
    EXPECT_NE(cell(got, 0, 0), cell(got, 1, 0));
    // Below the 37 rows the screen stays black.
    for (unsigned y = Display::kRows * C::kCellHeight; y < C::kScreenHeight; ++y)
        for (unsigned x = 0; x < C::kScreenWidth; ++x) {
            ASSERT_EQ(got.pixel(x, y)[0], 0);
        }
    // The window is the display's picture, pixel for pixel.
    RgbImage picture = board.display().picture();
    for (unsigned y = 0; y < C::kScreenHeight; ++y)
        ASSERT_EQ(std::memcmp(got.pixel(0, y), picture.pixel(0, y), C::kScreenWidth * 3), 0) << y;
}

TEST_F(WindowDisplay, FramebufferShowsTheWordsInRam) {
    constexpr uint32_t kBase = 0x40100000u;
    struct Dot {
        unsigned x, y;
        uint32_t word;
        uint8_t rgb[3];
    } dots[] = {{0, 0, 0x0000FFFFu, {0x00, 0xFF, 0xFF}},
                {799, 0, 0x00FF0000u, {0xFF, 0x00, 0x00}},
                {400, 300, 0xAB123456u, {0x12, 0x34, 0x56}},  // the top byte is not colour
                {799, 599, 0x00FFFFFFu, {0xFF, 0xFF, 0xFF}}};
    for (const Dot& d : dots) board.bus().poke_word(kBase + 4 * (d.y * 800 + d.x), d.word);
    store(Display::kFramebuffer0, kBase);
    store(Display::kControl, Display::kGraphics);
    type(0, 0, "TEXT");  // the text screen is not shown meanwhile
    RgbImage got = shown();
    ASSERT_FALSE(got.rgb.empty());
    unsigned lit = 0;
    for (unsigned y = 0; y < C::kScreenHeight; ++y)
        for (unsigned x = 0; x < C::kScreenWidth; ++x) {
            const uint8_t* p = got.pixel(x, y);
            if (p[0] | p[1] | p[2]) ++lit;
        }
    EXPECT_EQ(lit, 4u);
    for (const Dot& d : dots) EXPECT_EQ(std::memcmp(got.pixel(d.x, d.y), d.rgb, 3), 0) << d.x << "," << d.y;
}

}  // namespace
}  // namespace boardsim::window_test

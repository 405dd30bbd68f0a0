/*
 * Models a memory-mapped display: register stores change a grid of character codes, a cursor and
 * the control word, and the picture is rendered only when asked for. Control, character and cursor
 * stores first pass through become_busy(), which sets the time at which READY reads as set again.
 * Cells are addressed by screen row through stored_row(), because the rows form a ring that
 * line_feed() turns. The text dump, the line sink and the text picture all read that same grid.
 */
#include "dev/display.h"

#include <algorithm>

#include "dev/char_rom.h"

namespace boardsim {

using R = Register<Display>;

const R Display::kRegisters[] = {
    R::single<&Display::read_control, &Display::write_control>("control", kControl),
    R::single<nullptr, &Display::write_character>("character", kCharacter),
    R::single<nullptr, &Display::write_cursor_column>("cursor_column", kCursorColumn),
    R::single<nullptr, &Display::write_cursor_row>("cursor_row", kCursorRow),
    R::single<&Display::read_info, nullptr>("info", kInfo),
    R::single<&Display::read_framebuffer0, &Display::write_framebuffer0>("framebuffer0", kFramebuffer0),
    R::single<&Display::read_framebuffer1, &Display::write_framebuffer1>("framebuffer1", kFramebuffer1),
};

Display::Display(Scheduler& sched, Cycle ready_delay)
    : RegisterDevice("display", kRegisters), sched_(sched), ready_delay_(ready_delay),
      cells_(kColumns * kRows, kBlank) {}

// Each store restarts the delay from its own cycle. With a delay of 16, a store at 100 gives ready
// at 116; one at 110 is counted and moves that to 126.
void Display::become_busy() {
    if (sched_.now() < busy_until_) ++stores_while_busy_;
    busy_until_ = sched_.now() + ready_delay_;
}

uint32_t Display::read_control() { return control_ | (sched_.now() >= busy_until_ ? kReady : 0u); }

void Display::write_control(uint32_t v) {
    become_busy();
    if (v & kClearScreen) std::fill(cells_.begin(), cells_.end(), kBlank);
    if (v & kClearLine) clear_row(row_);
    // READY is masked out because read_control() works it out from the time. Storing 0x33 clears
    // the screen and the line and keeps 0x02.
    control_ = v & ~(kRequestBits | kReady);
}

void Display::write_character(uint32_t v) {
    become_busy();
    uint8_t code = static_cast<uint8_t>(v);
    switch (code) {
        case 0x0A: line_feed(); return;
        case 0x0D: column_ = 0; return;
        // clang-format off
        case 0x08: if (column_ > 0) --column_; return;
        // clang-format on
        default: break;
    }
    if (code < 0x20) return;
    // The cell is written before any wrap, so the line sink sees a full row with its last
    // character.
    cells_[stored_row(row_) * kColumns + column_] = code;
    if (++column_ == kColumns) {
        column_ = 0;
        line_feed();
    }
}

void Display::write_cursor_column(uint32_t v) {
    become_busy();
    // Clamping keeps the cell index inside the grid: 150 becomes 99.
    column_ = std::min<uint32_t>(v, kColumns - 1);
}

void Display::write_cursor_row(uint32_t v) {
    become_busy();
    row_ = std::min<uint32_t>(v, kRows - 1);
}

uint32_t Display::read_info() { return kWidth | (kHeight << 12) | (kFramesPerSecond << 24); }

void Display::line_feed() {
    // Must run before the cursor moves or the ring turns, while row_ still names the row being
    // left.
    if (line_sink_) line_sink_(sched_.now(), row_text(row_));
    if (row_ + 1 < kRows) {
        ++row_;
        return;
    }
    // Turning the ring makes the old top row the bottom one, so it is cleared only afterwards.
    // From top_ 36, stored_row(1) wraps to 0 and screen row 36 is stored row 36.
    top_ = stored_row(1);
    clear_row(kRows - 1);
}

void Display::clear_row(unsigned row) { std::fill_n(cells_.begin() + stored_row(row) * kColumns, kColumns, kBlank); }

std::string Display::glyph(uint8_t code) {
    // The two board-specific codes come first, as the ranges below would otherwise catch 0xE6.
    if (code == 0xE6) return "&";
    if (code == 0x80) return "\u20AC";
    if (code >= 0x20 && code < 0x7F) return std::string(1, static_cast<char>(code));
    if (code >= 0xA0) {  // ISO 8859-1 is the first 256 code points of Unicode
        std::string s;
        // Two-byte UTF-8: 0xE9 becomes 0xC3 0xA9.
        s += static_cast<char>(0xC0 | (code >> 6));
        s += static_cast<char>(0x80 | (code & 0x3F));
        return s;
    }
    return "?";  // no glyph in the ROM
}

std::string Display::row_text(unsigned row) const {
    unsigned end = kColumns;
    while (end > 0 && cell(end - 1, row) == kBlank) --end;
    std::string s;
    for (unsigned c = 0; c < end; ++c) s += glyph(cell(c, row));
    return s;
}

std::string Display::text() const {
    unsigned rows = kRows;
    while (rows > 0 && row_text(rows - 1).empty()) --rows;
    std::string s;
    for (unsigned r = 0; r < rows; ++r) {
        s += row_text(r);
        s += '\n';
    }
    return s;
}

// ---- the picture -------------------------------------------------------------

RgbImage Display::picture() const {
    RgbImage img;
    img.width = kWidth;
    img.height = kHeight;
    img.rgb.assign(size_t(kWidth) * kHeight * 3, 0);
    if (shows_framebuffer())
        render_framebuffer(img);
    else
        render_text(img);
    return img;
}

void Display::render_framebuffer(RgbImage& img) const {
    // The image is already filled with black, so returning here leaves a black picture.
    if (!memory_) return;
    std::vector<uint32_t> words(size_t(kWidth) * kHeight);
    memory_(shown_framebuffer(), words.data(), words.size());
    uint8_t* p = img.rgb.data();
    for (uint32_t w : words) {
        *p++ = uint8_t(w >> 16);
        *p++ = uint8_t(w >> 8);
        *p++ = uint8_t(w);
    }
}

void Display::render_text(RgbImage& img) const {
    for (unsigned row = 0; row < kRows; ++row)
        for (unsigned col = 0; col < kColumns; ++col) {
            const uint8_t* glyph = kCharRom[cell(col, row)];
            for (unsigned y = 0; y < kGlyphHeight; ++y)
                for (unsigned x = 0; x < kGlyphWidth; ++x) {
                    // Clear bits are skipped, leaving the black background.
                    if (!(glyph[y] & (0x80u >> x))) continue;
                    uint8_t* p = img.pixel(col * kGlyphWidth + x, row * kGlyphHeight + y);
                    p[0] = uint8_t(kTextColour >> 16);
                    p[1] = uint8_t(kTextColour >> 8);
                    p[2] = uint8_t(kTextColour);
                }
        }
}

}  // namespace boardsim

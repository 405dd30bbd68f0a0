// The display controller: the text screen side (a character grid with a
// cursor that the controller keeps), its ready/request handshake, the
// information word, and the framebuffer address registers.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/frame_sink.h"
#include "core/scheduler.h"
#include "dev/register_device.h"

namespace boardsim {

// Registers (words only; other offsets are bus errors):
//   +0x00 control/status. A store sets the control bits; the request bits
//         CLR_SCREEN (0x10) and CLR_LINE (0x20) are carried out at once and
//         clear themselves, every other bit is kept (bit 1 selects the
//         graphics framebuffer). A load returns the kept bits with READY
//         (bit 0) set when the controller can take the next store.
//   +0x04 character: the low 8 bits of the word are the character code.
//   +0x08 cursor column, +0x0C cursor row: clamped to the grid.
//   +0x14 information, read only: 800 | 600 << 12 | 60 << 24 (pixels and
//         frames per second).
//   +0x18, +0x1C framebuffer addresses: stored and read back.
// What the screen shows is chosen by the control word: bit 1 clear, the text
// screen; bit 1 set, the graphics framebuffer at the address in +0x18, or at
// the one in +0x1C when bit 2 is set as well (two buffers, so software can
// draw one while the other is shown). Control value 2 thus shows the buffer
// at +0x18. The framebuffer is 800 x 600 words in RAM, row after row
// without padding; a word is one pixel 0x00RRGGBB (bits 31:24 ignored), so
// 0x0000FFFF is cyan. Words outside RAM show black. The text screen shows
// each cell's glyph from the character ROM (8 x 16 pixels) in light grey
// (0xC0C0C0) on black; the cursor is not drawn, and the 8 pixel rows below
// the 37th text row stay black.
// Every store to registers 0x00..0x0C makes the controller busy for the
// ready delay; loads never make it busy, so polling READY always ends. A
// store that arrives while busy is still carried out, and counted, so a test
// can tell that software skipped its wait.
//
// Text: a grid of 100 columns by 37 rows (cells of 8 x 16 pixels on the 800
// x 600 screen). The character ROM holds ISO 8859-1, except that code 0xE6
// shows an ampersand and code 0x80 the euro sign. Line feed moves the cursor
// down a row (scrolling at the bottom), carriage return to column 0,
// backspace one column left without erasing (not past column 0); other
// codes below 0x20 are ignored. A character written in the last column
// leaves the cursor at column 0 of the next row. Clearing the screen blanks
// every cell and leaves the cursor where it is (software places it).
class Display : public RegisterDevice<Display> {
public:
    static constexpr uint32_t kControl = 0x00, kCharacter = 0x04, kCursorColumn = 0x08, kCursorRow = 0x0C, kInfo = 0x14,
                              kFramebuffer0 = 0x18, kFramebuffer1 = 0x1C;
    static constexpr uint32_t kWindowSize = 0x20;

    static constexpr uint32_t kReady = 0x01, kClearScreen = 0x10, kClearLine = 0x20;
    static constexpr uint32_t kRequestBits = kClearScreen | kClearLine;
    static constexpr uint32_t kGraphics = 0x02, kSecondBuffer = 0x04;

    static constexpr unsigned kWidth = 800, kHeight = 600, kFramesPerSecond = 60;
    static constexpr unsigned kColumns = 100, kRows = 37;
    static constexpr uint32_t kTextColour = 0xC0C0C0;
    static constexpr Cycle kDefaultReadyDelay = 16;

    explicit Display(Scheduler& sched, Cycle ready_delay = kDefaultReadyDelay);

    // Reads change nothing here: a debugger may look.
    bool peek(uint32_t offset, unsigned size, uint32_t& value) override { return read(offset, size, value); }

    // The control register's load and the character's store, for a CPU that
    // makes them directly (Cpu::add_load_port, Cpu::add_store_port): each
    // character a program writes is a poll of the ready bit and a store.
    // Both read the time; neither raises a line or moves an event, so the
    // CPU need not look.
    static uint32_t load_control(void* self) { return static_cast<Display*>(self)->read_control(); }
    static bool store_character(void* self, uint32_t v) {
        static_cast<Display*>(self)->write_character(v);
        return false;
    }

    void set_ready_delay(Cycle cycles) { ready_delay_ = cycles; }
    Cycle ready_delay() const { return ready_delay_; }

    // The grid as UTF-8 text: one line per row, trailing blanks of each row
    // and trailing empty rows dropped.
    std::string text() const;
    std::string row_text(unsigned row) const;
    uint8_t cell(unsigned column, unsigned row) const { return cells_[stored_row(row) * kColumns + column]; }
    unsigned cursor_column() const { return column_; }
    unsigned cursor_row() const { return row_; }
    uint32_t control() const { return control_; }
    uint32_t framebuffer(unsigned n) const { return framebuffer_[n & 1]; }
    uint64_t stores_while_busy() const { return stores_while_busy_; }

    // How the display reads RAM for the framebuffer: `count` words from
    // `addr` on into `words` (0 for a word outside RAM). Without one the
    // framebuffer shows black.
    using RamReader = std::function<void(uint32_t addr, uint32_t* words, size_t count)>;
    void set_memory(RamReader reader) { memory_ = std::move(reader); }

    // What the screen shows now, 800 x 600: the text screen or the
    // framebuffer, as the control word selects.
    RgbImage picture() const;
    bool shows_framebuffer() const { return (control_ & kGraphics) != 0; }
    // The address the framebuffer is read from while it is shown.
    uint32_t shown_framebuffer() const { return framebuffer_[(control_ & kSecondBuffer) ? 1 : 0]; }

    // The glyph a character code shows, as UTF-8.
    static std::string glyph(uint8_t code);

    // Told each row the cursor leaves by a line feed or a wrap, as row_text()
    // gives it, with the cycle: a front end without a window mirrors the
    // screen's lines with it. Nothing is kept for it otherwise.
    using LineSink = std::function<void(Cycle, const std::string&)>;
    void set_line_sink(LineSink sink) { line_sink_ = std::move(sink); }

private:
    static constexpr uint8_t kBlank = 0x20;

    uint32_t read_control();
    void write_control(uint32_t v);
    void write_character(uint32_t v);
    void write_cursor_column(uint32_t v);
    void write_cursor_row(uint32_t v);
    uint32_t read_info();
    uint32_t read_framebuffer0() { return framebuffer_[0]; }
    void write_framebuffer0(uint32_t v) { framebuffer_[0] = v; }
    uint32_t read_framebuffer1() { return framebuffer_[1]; }
    void write_framebuffer1(uint32_t v) { framebuffer_[1] = v; }

    void become_busy();
    void line_feed();
    void clear_row(unsigned row);

    static const Register<Display> kRegisters[];

    void render_text(RgbImage& img) const;
    void render_framebuffer(RgbImage& img) const;

    Scheduler& sched_;
    RamReader memory_;
    LineSink line_sink_;
    Cycle ready_delay_;
    Cycle busy_until_ = 0;
    uint64_t stores_while_busy_ = 0;
    uint32_t control_ = 0;
    uint32_t framebuffer_[2] = {0, 0};
    // The rows as a ring: row r of the screen is stored row (top_ + r) mod
    // kRows, so that a scroll moves top_ on and clears one row.
    std::vector<uint8_t> cells_;
    unsigned top_ = 0;
    unsigned stored_row(unsigned row) const {
        const unsigned r = top_ + row;
        return r < kRows ? r : r - kRows;
    }
    unsigned column_ = 0;
    unsigned row_ = 0;
};

}  // namespace boardsim

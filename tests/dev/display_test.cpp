/*
 * Drives the text display through its registers and checks the grid, the cursor and the ready bit.
 * The fixture's write() steps the clock by the ready delay after each store, so type() can send a
 * string without meeting a busy display; tests that look at the busy time or at refused stores
 * call display.write() directly. Time moves by set_now() alone and no events are run, so the ready
 * bit has to follow from the cycle count.
 */
#include "dev/display.h"

#include <gtest/gtest.h>

#include <string>

namespace boardsim {
namespace {

class DisplayTest : public ::testing::Test {
protected:
    Scheduler sched;
    Display display{sched, 10};

    uint32_t read(uint32_t offset) {
        uint32_t v = 0;
        EXPECT_TRUE(display.read(offset, 4, v)) << "offset " << offset;
        return v;
    }
    void write(uint32_t offset, uint32_t value) {
        EXPECT_TRUE(display.write(offset, 4, value)) << "offset " << offset;
        sched.set_now(sched.now() + display.ready_delay());
    }
    void type(const std::string& bytes) {
        // The loop variable is unsigned, so a byte above 0x7F would be stored with its upper 24
        // bits zero, not sign-extended.
        for (unsigned char c : bytes) write(Display::kCharacter, c);
    }
};

TEST_F(DisplayTest, ReadyDropsForTheSetDelayAfterEachStoreButNotAfterLoads) {
    EXPECT_EQ(read(Display::kControl) & Display::kReady, Display::kReady);
    // Stored directly, because the helper would step past the busy time that is to be watched.
    // Reads at cycles 0 to 9 after the store find it busy, the one at 10 finds it ready; if loads
    // restarted the delay, it would not be ready by then.
    ASSERT_TRUE(display.write(Display::kCharacter, 4, 'A'));
    for (Cycle t = 0; t < 10; ++t) {
        EXPECT_EQ(read(Display::kControl) & Display::kReady, 0u) << "cycle " << t;
        sched.set_now(sched.now() + 1);
    }
    EXPECT_EQ(read(Display::kControl) & Display::kReady, Display::kReady);
    EXPECT_EQ(display.stores_while_busy(), 0u);

    // Two stores in the same cycle: the first finds the display ready, the second finds it busy
    // and is the one counted.
    ASSERT_TRUE(display.write(Display::kCursorColumn, 4, 3));
    ASSERT_TRUE(display.write(Display::kCursorRow, 4, 1));
    EXPECT_EQ(display.stores_while_busy(), 1u);
}

TEST_F(DisplayTest, ControlKeepsItsBitsAndRequestsClearThemselves) {
    type("abc");
    // 0x2 is a bit that stays as written, unlike the clear request below, which must read back as
    // 0.
    write(Display::kControl, 0x2);
    EXPECT_EQ(read(Display::kControl), 0x2u | Display::kReady);
    // Read-modify-write of a request, as the firmware does it.
    write(Display::kControl, read(Display::kControl) | Display::kClearScreen);
    EXPECT_EQ(read(Display::kControl), 0x2u | Display::kReady);
    EXPECT_EQ(display.text(), "");
    EXPECT_EQ(display.cursor_column(), 3u);  // clearing leaves the cursor
}

TEST_F(DisplayTest, ClearLineBlanksOnlyTheCursorRow) {
    type("one\r\ntwo\r\nthree");
    write(Display::kCursorRow, 1);
    write(Display::kControl, Display::kClearLine);
    // The blanked row remains as an empty line, since a row with text follows it; the empty rows
    // after "three" are not listed.
    EXPECT_EQ(display.text(), "one\n\nthree\n");
}

TEST_F(DisplayTest, ControlCharactersMoveTheCursor) {
    // Each case gives the bytes sent, the text expected and the final cursor. In "ab\ncd" the line
    // feed leaves column 2, so "cd" lands at columns 2 and 3 of row 1 and the cursor ends at 4.
    // The last string is split in two because "\x01c" would be read as the single escape 0x1C.
    struct Case {
        const char* bytes;
        const char* text;
        unsigned column, row;
    } cases[] = {
        {"ab\ncd", "ab\n  cd\n", 4, 1},  // line feed keeps the column
        {"ab\rX", "Xb\n", 1, 0},  // carriage return
        {"ab\bX", "aX\n", 2, 0},  // backspace, no erase
        {"\bX", "X\n", 1, 0},  // not past column 0
        {"a\tb\x01"
         "c",
         "abc\n", 3, 0},  // other control codes ignored
    };
    for (const Case& c : cases) {
        // A new display for each case, so no text or cursor carries over; with a delay of 0 the
        // stores need no clock steps between them.
        Display d(sched, 0);
        for (const char* p = c.bytes; *p; ++p) d.write(Display::kCharacter, 4, static_cast<uint8_t>(*p));
        EXPECT_EQ(d.text(), c.text) << c.bytes;
        EXPECT_EQ(d.cursor_column(), c.column) << c.bytes;
        EXPECT_EQ(d.cursor_row(), c.row) << c.bytes;
    }
}

TEST_F(DisplayTest, WrapsAtTheLastColumnAndScrollsAtTheLastRow) {
    type(std::string(Display::kColumns, 'x') + "y");
    EXPECT_EQ(display.row_text(0), std::string(Display::kColumns, 'x'));
    EXPECT_EQ(display.row_text(1), "y");

    write(Display::kCursorRow, Display::kRows - 1);
    write(Display::kCursorColumn, 0);
    // The line feed on the last row moves every row up by one: "y" goes from row 1 to row 0,
    // "last" to the row above the bottom, and the cursor stays on the emptied bottom row.
    type("last\n");
    EXPECT_EQ(display.row_text(0), "y");  // the first row scrolled away
    EXPECT_EQ(display.row_text(Display::kRows - 2), "last");
    EXPECT_EQ(display.row_text(Display::kRows - 1), "");
    EXPECT_EQ(display.cursor_row(), Display::kRows - 1);
}

TEST_F(DisplayTest, CursorRegistersClampToTheGrid) {
    write(Display::kCursorColumn, 1000);
    // Taken as a large unsigned number, so it clamps to the last row; read as -1 it would have
    // ended at row 0.
    write(Display::kCursorRow, 0xFFFFFFFF);
    EXPECT_EQ(display.cursor_column(), Display::kColumns - 1);
    EXPECT_EQ(display.cursor_row(), Display::kRows - 1);
}

TEST_F(DisplayTest, CharacterRomShowsIso8859_1WithAmpersandAndEuro) {
    // Only the low byte of the word picks the glyph: 0xFFFFFF80, a sign-extended 0x80, shows the
    // euro sign. 0x80 and 0xE6 depart from ISO 8859-1, where they are a control code and the ae
    // ligature.
    struct Case {
        uint32_t word;
        const char* glyph;
    } cases[] = {
        {0x000000E6, "&"},      {0xFFFFFF80, "\u20AC"}, {0x00000041, "A"},      {0x000000E4, "\u00E4"},
        {0x000000DF, "\u00DF"}, {0xFFFFFFE9, "\u00E9"}, {0x000000B0, "\u00B0"}, {0x000000A7, "\u00A7"},
    };
    for (const Case& c : cases) {
        Display d(sched, 0);
        d.write(Display::kCharacter, 4, c.word);
        EXPECT_EQ(d.row_text(0), c.glyph) << std::hex << c.word;
    }
}

TEST_F(DisplayTest, InformationAndFramebufferRegisters) {
    // Three fields packed in one word: 800 in bits 0 to 11, 600 in bits 12 to 23 and 60 in the top
    // eight.
    uint32_t info = read(Display::kInfo);
    EXPECT_EQ(info & 0xFFF, 800u);
    EXPECT_EQ((info >> 12) & 0xFFF, 600u);
    EXPECT_EQ(info >> 24, 60u);
    EXPECT_FALSE(display.write(Display::kInfo, 4, 0));
    write(Display::kFramebuffer0, 0x40100000);
    write(Display::kFramebuffer1, 0x40200000);
    EXPECT_EQ(read(Display::kFramebuffer0), 0x40100000u);
    EXPECT_EQ(read(Display::kFramebuffer1), 0x40200000u);
}

TEST_F(DisplayTest, OnlyWordsAtKnownOffsetsAreDecoded) {
    uint32_t v = 0;
    EXPECT_FALSE(display.read(0x10, 4, v));
    EXPECT_FALSE(display.read(Display::kControl, 1, v));
    EXPECT_FALSE(display.write(Display::kCharacter, 2, 'A'));
    EXPECT_FALSE(display.read(Display::kCharacter, 4, v));  // write-only
}

}  // namespace
}  // namespace boardsim

// The keyboard decoder on raw scan code streams and on the keyboard model.
#include "console_image.h"
#include "dev/ps2_keyboard.h"

namespace boardsim::console_test {
namespace {

// Drives the PS/2 keyboard decoder of the image one scan code byte at a time and checks the
// character or the -1 that comes back for each byte. The scripted device on port 0 supplies the
// raw bytes, and the helpers call the decoder and look at its globals for prefixes and held
// modifiers. Those globals outlive a call, so the order of bytes matters and a test clears them
// before relying on them. The last test puts the keyboard model in place of the scripted device
// and reads whole text back through readchar.
constexpr int kNone = -1;

class Keyboard : public ConsoleImage {
protected:
    void SetUp() override {
        ConsoleImage::SetUp();
        h.board().ps2(0).plug(&dev);
    }

    // Needed between cases: a modifier that one case leaves held would pick another column of the
    // layout in the next.
    void clear_state() {
        for (const char* name : {"extended", "nextrelease", "mode"}) h.write_bytes(sym(name), "", 1);
    }
    uint8_t state(const char* name) { return h.read_bytes(sym(name), 1)[0]; }

    // One con_readchar call per byte sent, each result in order.
    std::vector<int> decode(const std::vector<uint8_t>& bytes) {
        // All bytes are queued first, then fetched by as many calls, so result i belongs to byte
        // i.
        dev.emit(bytes);
        std::vector<int> got;
        for (size_t i = 0; i < bytes.size(); ++i) got.push_back(call_signed("con_readchar", {ps2_record(0)}));
        return got;
    }

    // A member because SetUp gives the port its address and the tests go on emitting through it.
    ScriptedPs2Device dev;
};

struct DecodeCase {
    const char* what;
    std::vector<uint8_t> bytes;
    // One entry per byte, kNone for a prefix, modifier or release; the vectors are compared whole,
    // so a missing entry fails too.
    std::vector<int> results;
};

TEST_F(Keyboard, DecodesScanCodeSequences) {
    // Either Shift key drives the same state: with 0x12 and 0x59 both down, releasing 0x59 alone
    // already gives a small a. Left Alt picks the AltGr column just as AltGr does, and Shift with
    // AltGr falls back to the plain one. An 0xE0 prefix picks no other row, so keypad slash (0xE0,
    // 0x4A) reads as the minus sign of row 0x4A.
    const DecodeCase cases[] = {
        {"a", {0x1C}, {0x61}},
        {"Shift a, Shift up, a", {0x12, 0x1C, 0xF0, 0x12, 0x1C}, {kNone, 0x41, kNone, kNone, 0x61}},
        {"AltGr q e m", {0xE0, 0x11, 0x15, 0x24, 0x3A}, {kNone, kNone, 0x40, 0x80, 0xB5}},
        {"AltGr up ends AltGr", {0xE0, 0x11, 0xE0, 0xF0, 0x11, 0x15}, {kNone, kNone, kNone, kNone, kNone, 0x71}},
        {"left Alt 7", {0x11, 0x3D}, {kNone, 0x7B}},
        {"Shift and AltGr q", {0x12, 0xE0, 0x11, 0x15}, {kNone, kNone, kNone, 0x71}},
        {"Ctrl a", {0x14, 0x1C}, {kNone, 0x61}},
        {"right Ctrl a", {0xE0, 0x14, 0x1C}, {kNone, kNone, 0x61}},
        {"release of a", {0xF0, 0x1C}, {kNone, kNone}},
        {"Enter Backspace Escape", {0x5A, 0x66, 0x76}, {0x0A, 0x08, kNone}},
        {"arrow up", {0xE0, 0x75}, {kNone, kNone}},
        {"keypad Enter and slash", {0xE0, 0x5A, 0xE0, 0x4A}, {kNone, 0x0A, kNone, 0x2D}},
        {"both Shifts, one released", {0x12, 0x59, 0xF0, 0x59, 0x1C}, {kNone, kNone, kNone, kNone, 0x61}},
        {"unknown bytes", {0xFA, 0xAA, 0xE1, 0x00, 0x55, 0x1C}, {kNone, kNone, kNone, kNone, kNone, 0x61}},
        {"Shift ^ and 3", {0x12, 0x0E, 0x26, 0x4E}, {kNone, 0xB0, 0xA7, 0x3F}},
        {"held key repeats", {0x1C, 0x1C, 0x1C}, {0x61, 0x61, 0x61}},
    };
    for (const DecodeCase& c : cases) {
        // Several cases end with a modifier still down, such as left Alt 7.
        clear_state();
        EXPECT_EQ(decode(c.bytes), c.results) << c.what;
    }
}

// A modifier byte is dealt with before the table search, so the 0xE0 ahead of 0x12 stays pending.
// The search drops both prefixes even when it finds no row, which keeps a stale release prefix
// from swallowing the next key.
TEST_F(Keyboard, PrefixesSurviveModifiersAndClearAtTheTableSearch) {
    clear_state();
    decode({0xE0, 0x12});
    EXPECT_EQ(state("extended"), 1);
    EXPECT_EQ(state("mode"), 0x01);
    decode({0xF0});
    EXPECT_EQ(state("nextrelease"), 1);
    EXPECT_EQ(state("extended"), 1);
    decode({0x76});  // Escape: no row, both flags go
    EXPECT_EQ(state("extended"), 0);
    EXPECT_EQ(state("nextrelease"), 0);
    EXPECT_EQ(state("mode"), 0x01);  // the stray release prefix was not Shift's
}

// The flags are preset to nonzero so that clearing them shows. The held modifier must survive, and
// no bus access may happen.
TEST_F(Keyboard, NullRecordReadsNothingAndClearsTheFlags) {
    h.write_bytes(sym("extended"), "\x01", 1);
    h.write_bytes(sym("nextrelease"), "\x01", 1);
    h.write_bytes(sym("mode"), "\x02", 1);
    auto traffic = traffic_of("con_readchar", {0});
    EXPECT_TRUE(traffic.empty());
    EXPECT_EQ(static_cast<int32_t>(h.last_run().value), kNone);
    EXPECT_EQ(state("extended"), 0);
    EXPECT_EQ(state("nextrelease"), 0);
    EXPECT_EQ(state("mode"), 0x02);
    EXPECT_EQ(call_signed("PS2_readchar", {0}), kNone);
}

// The decoder would turn 0xF0 and 0xE0 into flags; here they come back as plain values and both
// flags stay 0.
TEST_F(Keyboard, RawReaderReturnsBytesUndecoded) {
    clear_state();
    dev.emit({0xF0, 0x1C, 0xE0});
    for (int expected : {0xF0, 0x1C, 0xE0}) EXPECT_EQ(call_signed("PS2_readchar", {ps2_record(0)}), expected);
    EXPECT_EQ(state("nextrelease"), 0);
    EXPECT_EQ(state("extended"), 0);
}

// The layout table as the image holds it, row by row in stored order, and
// each row's make code decoded with no modifier, Shift, AltGr, Ctrl and
// Shift with Ctrl.
struct LayoutRow {
    // Four single bytes in the order the image stores them, so row i starts at byte 4 * i.
    uint8_t code, normal, shift, altgr;
};
// Fifty keys and a closing row of zeros. A key without an AltGr character repeats its plain one
// there. Characters are single bytes: 0xDF is the sharp s, 0x80 the euro sign.
constexpr LayoutRow kGermanRows[51] = {
    // clang-format off
    {0x1C, 'a', 'A', 'a'},  {0x32, 'b', 'B', 'b'},   {0x21, 'c', 'C', 'c'},   {0x23, 'd', 'D', 'd'},
    {0x24, 'e', 'E', 0x80}, {0x2B, 'f', 'F', 'f'},   {0x34, 'g', 'G', 'g'},   {0x33, 'h', 'H', 'h'},
    {0x43, 'i', 'I', 'i'},  {0x3B, 'j', 'J', 'j'},   {0x42, 'k', 'K', 'k'},   {0x4B, 'l', 'L', 'l'},
    {0x3A, 'm', 'M', 0xB5}, {0x31, 'n', 'N', 'n'},   {0x44, 'o', 'O', 'o'},   {0x4D, 'p', 'P', 'p'},
    {0x15, 'q', 'Q', '@'},  {0x2D, 'r', 'R', 'r'},   {0x1B, 's', 'S', 's'},   {0x2C, 't', 'T', 't'},
    {0x3C, 'u', 'U', 'u'},  {0x2A, 'v', 'V', 'v'},   {0x1D, 'w', 'W', 'w'},   {0x22, 'x', 'X', 'x'},
    {0x1A, 'y', 'Y', 'y'},  {0x35, 'z', 'Z', 'z'},   {0x16, '1', '!', '1'},   {0x1E, '2', '"', '2'},
    {0x26, '3', 0xA7, '3'}, {0x25, '4', '$', '4'},   {0x2E, '5', '%', '5'},   {0x36, '6', '&', '6'},
    {0x3D, '7', '/', '{'},  {0x3E, '8', '(', '['},   {0x46, '9', ')', ']'},   {0x45, '0', '=', '}'},
    {0x4E, 0xDF, '?', '\\'}, {0x29, ' ', ' ', ' '},   {0x41, ',', ';', ','},   {0x49, '.', ':', '.'},
    {0x4A, '-', '_', '-'},  {0x52, 0xE4, 0xC4, 0xE4}, {0x4C, 0xF6, 0xD6, 0xF6}, {0x54, 0xFC, 0xDC, 0xFC},
    {0x5A, '\n', '\n', '\n'}, {0x5B, '+', '*', '~'},   {0x5D, '#', '\'', '#'},  {0x0E, '^', 0xB0, '^'},
    {0x61, '<', '>', '|'},  {0x66, '\b', '\b', '\b'}, {0, 0, 0, 0},
    // clang-format on
};

TEST_F(Keyboard, LayoutTableRowsAndTheirColumns) {
    std::vector<uint8_t> stored = h.read_bytes(sym("__keymap_german"), sizeof kGermanRows);
    for (size_t i = 0; i < 51; ++i) {
        const LayoutRow& r = kGermanRows[i];
        EXPECT_EQ(std::vector<uint8_t>(stored.begin() + 4 * i, stored.begin() + 4 * i + 4),
                  (std::vector<uint8_t>{r.code, r.normal, r.shift, r.altgr}))
            << "row " << i;
    }

    struct {
        const char* held;
        std::vector<uint8_t> press, release;
        // Points at the column expected while the modifier is held. Ctrl has no column of its own
        // and, held with Shift, cancels the Shift column.
        uint8_t LayoutRow::*column;
    } modifiers[] = {
        {"nothing", {}, {}, &LayoutRow::normal},
        {"Shift", {0x12}, {0xF0, 0x12}, &LayoutRow::shift},
        {"AltGr", {0xE0, 0x11}, {0xE0, 0xF0, 0x11}, &LayoutRow::altgr},
        {"Ctrl", {0x14}, {0xF0, 0x14}, &LayoutRow::normal},
        {"Shift and Ctrl", {0x59, 0x14}, {0xF0, 0x59, 0xF0, 0x14}, &LayoutRow::normal},
    };
    // Cleared only once: from here each release sequence has to bring the mode back to 0 by
    // itself.
    clear_state();
    for (const auto& m : modifiers) {
        decode(m.press);
        // Stops before the row of zeros, which stands for no key.
        for (size_t i = 0; i + 1 < 51; ++i) {
            const LayoutRow& r = kGermanRows[i];
            EXPECT_EQ(decode({r.code}), std::vector<int>{r.*m.column}) << m.held << ", row " << i;
            // The release must give no character and leave the modifier held, or the next row
            // would be read from the wrong column.
            EXPECT_EQ(decode({0xF0, r.code}), (std::vector<int>{kNone, kNone})) << m.held << ", row " << i;
        }
        decode(m.release);
        EXPECT_EQ(state("mode"), 0) << m.held;
    }
}

// Every character of the layout, typed on the keyboard model as a German
// typist would (Shift or AltGr where needed), read back through port 2.
TEST_F(Keyboard, TypedLayoutComesBackThroughTheConsole) {
    // Takes over port 0 from the scripted device that SetUp plugged in.
    Ps2Keyboard keyboard;
    h.board().ps2(0).plug(&keyboard);
    clear_state();
    const std::string typed =
        "abcdefghijklmnopqrstuvwxyz0123456789ß ,.-äöü\n+#^<\b"
        "ABCDEFGHIJKLMNOPQRSTUVWXYZ!\"§$%&/()=?;:_ÄÖÜ*'°>"
        "€µ@{[]}\\~|";
    // The typed text is UTF-8, but the console returns one byte per character, so the two strings
    // differ in length: the euro sign is three bytes above and 0x80 here.
    const std::string latin1 =
        "abcdefghijklmnopqrstuvwxyz0123456789\xDF ,.-\xE4\xF6\xFC\n+#^<\b"
        "ABCDEFGHIJKLMNOPQRSTUVWXYZ!\"\xA7$%&/()=?;:_\xC4\xD6\xDC*'\xB0>"
        "\x80\xB5@{[]}\\~|";
    ASSERT_TRUE(keyboard.type_text(typed));
    std::string got;
    // Counts the expected bytes, not the typed ones, as each call returns one character. The
    // argument 2 is a descriptor, served by the keyboard on PS/2 port 0. Enter arrives as a lone
    // line feed, without the carriage return that read puts before it.
    for (size_t i = 0; i < latin1.size(); ++i) got.push_back(static_cast<char>(call("readchar", {2})));
    EXPECT_EQ(got, latin1);
}

}  // namespace
}  // namespace boardsim::console_test

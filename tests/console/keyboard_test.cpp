// The keyboard decoder on raw scan code streams and on the keyboard model.
#include "console_image.h"
#include "dev/ps2_keyboard.h"

namespace boardsim::console_test {
namespace {

constexpr int kNone = -1;

class Keyboard : public ConsoleImage {
protected:
    void SetUp() override {
        ConsoleImage::SetUp();
        h.board().ps2(0).plug(&dev);
    }

    void clear_state() {
        for (const char* name : {"extended", "nextrelease", "mode"}) h.write_bytes(sym(name), "", 1);
    }
    uint8_t state(const char* name) { return h.read_bytes(sym(name), 1)[0]; }

    // One con_readchar call per byte sent, each result in order.
    std::vector<int> decode(const std::vector<uint8_t>& bytes) {
        dev.emit(bytes);
        std::vector<int> got;
        for (size_t i = 0; i < bytes.size(); ++i) got.push_back(call_signed("con_readchar", {ps2_record(0)}));
        return got;
    }

    ScriptedPs2Device dev;
};

struct DecodeCase {
    const char* what;
    std::vector<uint8_t> bytes;
    std::vector<int> results;
};

TEST_F(Keyboard, DecodesScanCodeSequences) {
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
        clear_state();
        EXPECT_EQ(decode(c.bytes), c.results) << c.what;
    }
}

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

TEST_F(Keyboard, RawReaderReturnsBytesUndecoded) {
    clear_state();
    dev.emit({0xF0, 0x1C, 0xE0});
    for (int expected : {0xF0, 0x1C, 0xE0}) EXPECT_EQ(call_signed("PS2_readchar", {ps2_record(0)}), expected);
    EXPECT_EQ(state("nextrelease"), 0);
    EXPECT_EQ(state("extended"), 0);
}

// Every character of the layout, typed on the keyboard model as a German
// typist would (Shift or AltGr where needed), read back through port 2.
TEST_F(Keyboard, TypedLayoutComesBackThroughTheConsole) {
    Ps2Keyboard keyboard;
    h.board().ps2(0).plug(&keyboard);
    clear_state();
    const std::string typed =
        "abcdefghijklmnopqrstuvwxyz0123456789ß ,.-äöü\n+#^<\b"
        "ABCDEFGHIJKLMNOPQRSTUVWXYZ!\"§$%&/()=?;:_ÄÖÜ*'°>"
        "€µ@{[]}\\~|";
    const std::string latin1 =
        "abcdefghijklmnopqrstuvwxyz0123456789\xDF ,.-\xE4\xF6\xFC\n+#^<\b"
        "ABCDEFGHIJKLMNOPQRSTUVWXYZ!\"\xA7$%&/()=?;:_\xC4\xD6\xDC*'\xB0>"
        "\x80\xB5@{[]}\\~|";
    ASSERT_TRUE(keyboard.type_text(typed));
    std::string got;
    for (size_t i = 0; i < latin1.size(); ++i) got.push_back(static_cast<char>(call("readchar", {2})));
    EXPECT_EQ(got, latin1);
}

}  // namespace
}  // namespace boardsim::console_test

// The keyboard decoder: scan code set 2 from a PS/2 port, one byte per call,
// turned into characters of the German layout. Shift, Alt and Ctrl are
// tracked; every other make code is looked up in __keymap_german.
#include "libsys.h"

namespace {

constexpr int kPrefixExtended = 0xE0;
constexpr int kPrefixRelease = 0xF0;
constexpr int kNoCharacter = -1;
// What a missing keyboard "reads": a value no row of the layout has.
constexpr int kMatchesNoRow = -1;

// The decoder's state, one set for every PS/2 channel. Private to the
// decoder; a debugger or a test finds it by name among the image's local
// symbols. `extended` is only ever set and cleared (it changes no result),
// so without `used` the compiler would drop it and its stores.
__attribute__((used)) uint8_t extended;
uint8_t nextrelease;
uint8_t mode;

struct ModifierKey {
    uint8_t code;
    uint8_t bit;
};
// Both Shift keys share one bit; right Alt (AltGr) and right Ctrl send the
// left key's code behind 0xE0, so they share the left key's bit.
constexpr ModifierKey kModifierKeys[] = {
    // clang-format off
    {0x12, KBD_SHIFT}, {0x59, KBD_SHIFT}, {0x11, KBD_ALT}, {0x14, KBD_CTRL},
    // clang-format on
};

int wait_for_byte(const ps2_port* kbd) {
    while ((*kbd->stat & PS2_RX_READY) == 0) {}
    return static_cast<int>(*kbd->data & 0xFFu);
}

// The row of a make code; the end row (code 0) stops the search unmatched.
const keymap_entry* find_row(int code) {
    for (const keymap_entry* row = __keymap_german; row->code != 0; ++row)
        if (row->code == code) return row;
    return nullptr;
}

}  // namespace

extern "C" {

// Enter gives a line feed, Backspace 0x08, AltGr+E the euro sign as 0x80;
// the other characters are ASCII or ISO 8859-1.
const keymap_entry __keymap_german[51] = {
    {0x1C, 0x61, 0x41, 0x61},  // a A
    {0x32, 0x62, 0x42, 0x62},  // b B
    {0x21, 0x63, 0x43, 0x63},  // c C
    {0x23, 0x64, 0x44, 0x64},  // d D
    {0x24, 0x65, 0x45, 0x80},  // e E euro
    {0x2B, 0x66, 0x46, 0x66},  // f F
    {0x34, 0x67, 0x47, 0x67},  // g G
    {0x33, 0x68, 0x48, 0x68},  // h H
    {0x43, 0x69, 0x49, 0x69},  // i I
    {0x3B, 0x6A, 0x4A, 0x6A},  // j J
    {0x42, 0x6B, 0x4B, 0x6B},  // k K
    {0x4B, 0x6C, 0x4C, 0x6C},  // l L
    {0x3A, 0x6D, 0x4D, 0xB5},  // m M micro
    {0x31, 0x6E, 0x4E, 0x6E},  // n N
    {0x44, 0x6F, 0x4F, 0x6F},  // o O
    {0x4D, 0x70, 0x50, 0x70},  // p P
    {0x15, 0x71, 0x51, 0x40},  // q Q @
    {0x2D, 0x72, 0x52, 0x72},  // r R
    {0x1B, 0x73, 0x53, 0x73},  // s S
    {0x2C, 0x74, 0x54, 0x74},  // t T
    {0x3C, 0x75, 0x55, 0x75},  // u U
    {0x2A, 0x76, 0x56, 0x76},  // v V
    {0x1D, 0x77, 0x57, 0x77},  // w W
    {0x22, 0x78, 0x58, 0x78},  // x X
    {0x1A, 0x79, 0x59, 0x79},  // y Y
    {0x35, 0x7A, 0x5A, 0x7A},  // z Z
    {0x16, 0x31, 0x21, 0x31},  // 1 !
    {0x1E, 0x32, 0x22, 0x32},  // 2 "
    {0x26, 0x33, 0xA7, 0x33},  // 3 section sign
    {0x25, 0x34, 0x24, 0x34},  // 4 $
    {0x2E, 0x35, 0x25, 0x35},  // 5 %
    {0x36, 0x36, 0x26, 0x36},  // 6 &
    {0x3D, 0x37, 0x2F, 0x7B},  // 7 / {
    {0x3E, 0x38, 0x28, 0x5B},  // 8 ( [
    {0x46, 0x39, 0x29, 0x5D},  // 9 ) ]
    {0x45, 0x30, 0x3D, 0x7D},  // 0 = }
    {0x4E, 0xDF, 0x3F, 0x5C},  // sharp s ? backslash
    {0x29, 0x20, 0x20, 0x20},  // space
    {0x41, 0x2C, 0x3B, 0x2C},  // , ;
    {0x49, 0x2E, 0x3A, 0x2E},  // . :
    {0x4A, 0x2D, 0x5F, 0x2D},  // - _
    {0x52, 0xE4, 0xC4, 0xE4},  // a umlaut
    {0x4C, 0xF6, 0xD6, 0xF6},  // o umlaut
    {0x54, 0xFC, 0xDC, 0xFC},  // u umlaut
    {0x5A, 0x0A, 0x0A, 0x0A},  // Enter
    {0x5B, 0x2B, 0x2A, 0x7E},  // + * ~
    {0x5D, 0x23, 0x27, 0x23},  // # '
    {0x0E, 0x5E, 0xB0, 0x5E},  // ^ degree sign
    {0x61, 0x3C, 0x3E, 0x7C},  // < > |
    {0x66, 0x08, 0x08, 0x08},  // Backspace
    {0x00, 0x00, 0x00, 0x00},  // end of the table
};

int con_readchar(const ps2_port* kbd) {
    int b = kMatchesNoRow;
    if (kbd != nullptr) {
        b = wait_for_byte(kbd);
        // Prefixes and modifiers give no character and leave `extended` as
        // it is, so that AltGr (E0 11) still reaches its modifier.
        if (b == kPrefixExtended) {
            extended = 1;
            return kNoCharacter;
        }
        if (b == kPrefixRelease) {
            nextrelease = 1;
            return kNoCharacter;
        }
        for (const ModifierKey& m : kModifierKeys) {
            if (m.code != b) continue;
            mode = nextrelease ? (mode & ~m.bit) : (mode | m.bit);
            nextrelease = 0;
            return kNoCharacter;
        }
    }

    const keymap_entry* row = find_row(b);
    // The prefix never changes the character: keypad Enter and keypad slash
    // give what Enter and minus give.
    bool released = nextrelease != 0;
    extended = 0;
    nextrelease = 0;
    if (row == nullptr || released) return kNoCharacter;
    // Shift alone or Alt alone picks its column; Ctrl, and any two
    // modifiers together, type the plain character.
    uint8_t ch = mode == KBD_SHIFT ? row->shift : mode == KBD_ALT ? row->altgr : row->normal;
    return ch == 0 ? kNoCharacter : ch;
}

int PS2_readchar(const ps2_port* kbd) {
    if (kbd == nullptr) return kNoCharacter;
    return wait_for_byte(kbd);
}

}  // extern "C"

// Unbuffered diagnostic output: every character goes straight to console
// port 0, so it works inside exceptions and before the C library's streams.
#include "libsys.h"

namespace {

constexpr int kDiagPort = 0;

char hex_digit(unsigned nibble) { return static_cast<char>(nibble < 10 ? '0' + nibble : 'A' + nibble - 10); }

bool is_shown_as_itself(uint8_t b) { return b >= 0x20 && b <= 0x7F; }

}  // namespace

extern "C" {

// The count returned is of characters in s; the carriage return that _putchar sends before each
// line feed isn't included.
int sputs(const char* s) {
    int n = 0;
    for (; s[n] != '\0'; ++n) _putchar(kDiagPort, s[n]);
    return n;
}

void print_byte(signed char b) {
    // Going unsigned first keeps the shift from dragging in sign bits: -1 becomes 0xFF and prints
    // as FF.
    uint8_t v = static_cast<uint8_t>(b);
    _putchar(kDiagPort, hex_digit(v >> 4));
    _putchar(kDiagPort, hex_digit(v & 0x0Fu));
}

void print_word(uint32_t w) {
    // Highest byte first, so 0x1234ABCD prints as 1234ABCD, with leading zeros kept.
    for (int shift = 24; shift >= 0; shift -= 8) print_byte(static_cast<signed char>(w >> shift));
}

void memdump(const void* data, int relative, int width, int count) {
    const uint8_t* line = static_cast<const uint8_t*>(data);
    // Only the printed label depends on relative; bytes are read through line either way.
    uint32_t shown = relative ? 0u : reinterpret_cast<uint32_t>(data);
    // Both columns walk the same row, so each counts down by itself. With width 16 and count 20,
    // the second row shows 4 bytes and pads 12 places, keeping the text column aligned.
    int hex_left = count;
    int char_left = count;
    // A count of 0 still prints one row, label and padding only.
    do {
        print_word(shown);
        sputs(": ");
        for (int i = 0; i < width; ++i) {
            if (hex_left != 0) {
                print_byte(static_cast<signed char>(line[i]));
                sputs(" ");
                --hex_left;
            } else {
                sputs("   ");
            }
        }
        sputs("   ");
        for (int i = 0; i < width; ++i) {
            if (char_left != 0) {
                _putchar(kDiagPort, is_shown_as_itself(line[i]) ? line[i] : '.');
                --char_left;
            } else {
                sputs(" ");
            }
        }
        sputs("\n");
        shown += static_cast<uint32_t>(width);
        line += width;
    } while (hex_left != 0);
}

void PrintBuffer8(const void* data, int width, int count) { memdump(data, 1, width, count); }

}  // extern "C"

// A small interactive console demo: each line typed comes back reversed and
// upper-cased, and the LED word shows how many lines have been typed.
#include <ctype.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

namespace {

volatile uint32_t& led_word() { return *reinterpret_cast<volatile uint32_t*>(uintptr_t{0xA0000000u}); }

void reverse_and_shout(char* text) {
    const size_t n = strlen(text);
    for (size_t i = 0; i < n / 2; ++i) {
        const char c = text[i];
        text[i] = text[n - 1 - i];
        text[n - 1 - i] = c;
    }
    for (size_t i = 0; i < n; ++i) {
        text[i] = static_cast<char>(toupper(static_cast<unsigned char>(text[i])));
    }
}

}  // namespace

int main() {
    printf(
        "\nboardsim demo: type a line, it comes back reversed and upper-cased.\n"
        "The LED word counts the lines.\n");
    uint32_t lines = 0;
    led_word() = lines;
    char line[128];
    for (;;) {
        printf("> ");
        fflush(stdout);
        if (fgets(line, sizeof line, stdin) == nullptr) {
            break;
        }
        line[strcspn(line, "\n")] = '\0';
        reverse_and_shout(line);
        led_word() = ++lines;
        printf("%s   [line %u]\n", line, static_cast<unsigned>(lines));
    }
    return 0;
}

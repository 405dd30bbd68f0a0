// Proves the C runtime on the board: formatted output and input, the heap,
// string conversion, integer division and the soft-float maths library.
// tests/firmware/runtime_image_test.cpp reads the console and checks every
// number printed here against the host's own computation. Each report line
// is "label: values"; the host sends "Qhello world\r" when asked.
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

void check_formatted_output() {
    printf("hex: %8.8X %8.8X %8.8X\n", 0xDEADBEEFu, 0x1234u, 0u);
    printf("dec: %d %d %d %d\n", -123456, 0, INT32_MAX, INT32_MIN);
}

void check_formatted_input() {
    printf("type: ");
    fflush(stdout);
    char first = 0;
    if (scanf("%c", &first) != 1) {
        printf("scanf: failed\n");
        return;
    }
    // The rest of the same line, through stdio's buffer.
    char rest[64];
    if (fgets(rest, sizeof rest, stdin) == nullptr) {
        printf("fgets: failed\n");
        return;
    }
    rest[strcspn(rest, "\n")] = '\0';
    printf("scanf: %d\n", first);
    printf("fgets: %s|%d\n", rest, static_cast<int>(strlen(rest)));
}

// The board's largest test buffer: 115,200,000 bytes, filled and checked
// at every 4096th byte and the last one.
void check_large_heap_block() {
    constexpr size_t kSize = 115200000;
    constexpr int kFill = 0x5A;
    constexpr size_t kStride = 4096;
    unsigned char* block = static_cast<unsigned char*>(malloc(kSize));
    if (block == nullptr) {
        printf("malloc: failed\n");
        return;
    }
    memset(block, kFill, kSize);
    unsigned samples = 0;
    unsigned wrong = 0;
    for (size_t i = 0; i < kSize; i += kStride) {
        ++samples;
        wrong += block[i] != kFill;
    }
    ++samples;
    wrong += block[kSize - 1] != kFill;
    printf("malloc: %u %u %u %d\n", static_cast<unsigned>(kSize), samples, wrong, block[kSize / 2]);
    free(block);
}

void check_conversions() {
    printf("atoi: %d %d %d %d\n", atoi("12345"), atoi("  -42xyz"), atoi("0"), atoi("2147483647"));
    const div_t a = div(-17, 5);
    const div_t b = div(100, 7);
    printf("div: %d %d %d %d\n", a.quot, a.rem, b.quot, b.rem);
}

// trunc(32000 cos(k pi/40)) with the phase folded into [0, 2 pi) first,
// sixteen values a line.
void print_cosine_table() {
    constexpr int kSteps = 4800;
    constexpr int kPerLine = 16;
    printf("cos: %d\n", kSteps);
    for (int k = 0; k < kSteps; ++k) {
        const double phase = fmod(k * M_PI / 40.0, 2.0 * M_PI);
        const int value = static_cast<int>(trunc(32000.0 * cos(phase)));
        printf("%d%c", value, (k % kPerLine == kPerLine - 1) ? '\n' : ' ');
    }
}

}  // namespace

int main() {
    printf("runtime test\n");
    check_formatted_output();
    check_formatted_input();
    check_large_heap_block();
    check_conversions();
    print_cosine_table();
    printf("done\n");
    return 0;
}

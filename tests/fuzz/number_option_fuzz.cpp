// libFuzzer target: the readers of boardsim's numeric option values on any
// text. A number they accept must be the one the text spells (printed back
// in its base, it reads the same and is within the bound); a refusal must
// say why; and --ram-fill / --clock-start agree with them.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "cli/options.h"
#include "core/number_text.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace boardsim;
    // The first byte picks the bound (a power of two less one, or 0), the
    // rest is the text.
    if (size == 0) return 0;
    const unsigned bits = data[0] % 65;
    const uint64_t max = bits == 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    WholeNumber n = parse_whole_number(text, max);
    check(n.ok == n.error.empty());
    if (n.ok) {
        check(n.value <= max && !n.too_large);
        const bool hex = text.size() > 2 && text[0] == '0' && (text[1] | 0x20) == 'x';
        char buf[32];
        std::snprintf(buf, sizeof buf, hex ? "%llx" : "%llu", static_cast<unsigned long long>(n.value));
        // The same number, leading zeros aside.
        std::string_view digits = hex ? text.substr(2) : text;
        while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
        std::string lower(digits);
        for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'F' ? c + 32 : c);
        check(lower == buf);
    }

    Seconds s = parse_seconds(text);
    check(s.ok == s.error.empty());
    if (s.ok) check(std::isfinite(s.value) && s.value > 0 && s.value <= kMaxRunSeconds);

    auto clock = parse_clock_start(text);
    if (text != "now") check(clock.has_value() == parse_whole_number(text, UINT32_MAX).ok);
    auto fill = parse_ram_fill(text);
    if (fill && fill->kind == RamFill::Kind::Word) check(parse_whole_number(text, UINT32_MAX).value == fill->word);
    return 0;
}

/*
 * Turns text into whole numbers, decimals and durations, accepting it only if the entire string
 * fits the grammar. Whole numbers are accumulated digit by digit against the caller's maximum. The
 * other two share one scanner that checks the shape before strtod converts, and differ in how they
 * treat an infinite result: one returns nothing, the other reports a duration over the limit.
 */
#include "core/number_text.h"

#include <cmath>
#include <cstdlib>

namespace boardsim {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

WholeNumber parse_whole_number(std::string_view text, uint64_t max) {
    WholeNumber r;
    const std::string upto = " (at most " + std::to_string(max) + ")";
    if (text.empty()) {
        r.error = "is empty: give a whole number" + upto;
        return r;
    }
    // A bare "0x" is too short to count as hex, so it is read as decimal and refused at the x.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string_view digits = hex ? text.substr(2) : text;
    const uint64_t base = hex ? 16 : 10;
    uint64_t v = 0;
    // Only noted, so the scan goes on: a bad character after too many digits is still reported as
    // not a number.
    bool too_large = false;
    for (char c : digits) {
        int d = hex ? hex_value(c) : (is_digit(c) ? c - '0' : -1);
        if (d < 0) {
            r.error = "is not a whole number (decimal digits, or hex digits after 0x)";
            return r;
        }
        // Testing before multiplying keeps v from wrapping, and digit > max guards the
        // subtraction. With max 65535, "65536" reaches v = 6553 and digit 6; (65535 - 6) / 10 is
        // 6552, so it is too large.
        const auto digit = static_cast<uint64_t>(d);
        // clang-format off
        if (digit > max || v > (max - digit) / base) too_large = true;
        else v = v * base + digit;
        // clang-format on
    }
    if (too_large) {
        r.too_large = true;
        r.error = "is too large" + upto;
        return r;
    }
    r.ok = true;
    r.value = v;
    return r;
}

namespace {

// The decimal grammar below, read by strtod: inf when it is too large.
std::optional<double> read_decimal(std::string_view text, bool allow_minus) {
    // digits [. digits] [e [+-] digits], with digits on at least one side of
    // the point: the grammar strtod would take beyond this (blanks, a sign,
    // hex, inf, nan) is refused before it is asked.
    size_t i = 0, n = text.size();
    if (allow_minus && i < n && text[i] == '-') ++i;
    size_t mantissa_digits = 0;
    while (i < n && is_digit(text[i])) ++i, ++mantissa_digits;
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && is_digit(text[i])) ++i, ++mantissa_digits;
    }
    // "5." and ".5" pass, a lone "." does not.
    bool ok = mantissa_digits > 0;
    if (ok && i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        size_t exponent_digits = 0;
        while (i < n && is_digit(text[i])) ++i, ++exponent_digits;
        ok = exponent_digits > 0;
    }
    if (!ok || i != n) return std::nullopt;
    // strtod needs a terminating NUL, which a string_view does not promise.
    const std::string s(text);
    return std::strtod(s.c_str(), nullptr);
}

}  // namespace

std::optional<double> parse_decimal(std::string_view text, bool allow_minus) {
    const std::optional<double> v = read_decimal(text, allow_minus);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

Seconds parse_seconds(std::string_view text) {
    Seconds r;
    const std::optional<double> d = read_decimal(text, false);  // inf: too long, said below
    if (!d) {
        r.error = "is not a number of seconds (such as 2, 0.5 or 1e-3)";
        return r;
    }
    const double v = *d;
    if (!(v > 0)) {
        r.error = "is not greater than 0";
        return r;
    }
    // Infinity from text such as "1e999" also ends here; exactly 1000000 passes.
    if (!(v <= kMaxRunSeconds)) {
        r.error = "is more than the longest limit a run takes (1000000 s; leave --seconds out for none)";
        return r;
    }
    r.ok = true;
    r.value = v;
    return r;
}

}  // namespace boardsim

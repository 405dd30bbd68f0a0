// The numbers boardsim's options take, read strictly: a value that is not
// exactly a number of the kind asked for is refused with the reason, never
// wrapped, clamped or read in another base.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace boardsim {

// A whole number: decimal digits, or hex digits after 0x (or 0X). No sign,
// no blanks, no octal ("010" is ten). `error` says why when !ok, as the end
// of a message that starts with the text: "'-5' is not a whole number ...".
struct WholeNumber {
    bool ok = false;
    uint64_t value = 0;
    bool too_large = false;  // digits of a number, but more than the most allowed
    std::string error;
};
WholeNumber parse_whole_number(std::string_view text, uint64_t max);

// A decimal number, whole text: digits with an optional fraction and
// exponent ("440", "0.5", "1e-3"), and a leading minus only when
// `allow_minus` ("-6"). Blanks, a plus sign, hex, inf and nan are refused,
// and so is a value too large for a double. Nothing when it is not one.
std::optional<double> parse_decimal(std::string_view text, bool allow_minus = false);

// The most board time a run may be given with --seconds: about 11.6 days.
// Longer runs go without a limit.
constexpr double kMaxRunSeconds = 1'000'000.0;

// A duration in seconds: decimal digits with an optional fraction and
// exponent ("2", "0.5", "1e-3"), greater than 0 and at most kMaxRunSeconds.
struct Seconds {
    bool ok = false;
    double value = 0;
    std::string error;
};
Seconds parse_seconds(std::string_view text);

}  // namespace boardsim

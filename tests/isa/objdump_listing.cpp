/*
 * Turns the text of a disassembly into one record per whole instruction word. Each line is trimmed
 * and its leading hex number read as an address; the rest then either sets the current label or is
 * split into word and text, and a line of neither shape is dropped without an error. The current
 * label carries over to the instructions after it, so lines must come in listing order.
 */
#include "objdump_listing.h"

#include <cctype>
#include <cstdio>
#include <optional>

namespace boardsim::isa {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// A run of hex digits (1..8) at the start of s, consumed.
std::optional<uint32_t> take_hex(std::string_view& s, size_t exact_digits = 0) {
    size_t n = 0;
    uint32_t value = 0;
    // A ninth digit is still read so that n becomes 9 and the length check fails; value may have
    // wrapped by then but is not returned. On failure s keeps all its characters.
    while (n < s.size() && n < 9 && std::isxdigit(static_cast<unsigned char>(s[n]))) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s[n])));
        value = value * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
        ++n;
    }
    if (n == 0 || n > 8 || (exact_digits != 0 && n != exact_digits)) return std::nullopt;
    s.remove_prefix(n);
    return value;
}

}  // namespace

std::vector<ListedInsn> parse_objdump_listing(std::string_view listing) {
    std::vector<ListedInsn> out;
    std::string label;
    uint32_t label_address = 0;
    while (!listing.empty()) {
        const size_t end = listing.find('\n');
        std::string_view line = listing.substr(0, end);
        listing.remove_prefix(end == std::string_view::npos ? listing.size() : end + 1);

        std::string_view rest = trim(line);
        const auto address = take_hex(rest);
        if (!address) continue;
        // "40000000 <_start>:" names the code that follows.
        if (rest.size() > 3 && rest.substr(0, 2) == " <" && rest.substr(rest.size() - 2) == ">:") {
            // The space is still in front: " <_start>:" has 10 characters, so 6 taken from index 2
            // give "_start".
            label = std::string(rest.substr(2, rest.size() - 4));
            label_address = *address;
            continue;
        }
        // "40000004:\t37bdeff0 \tori\tsp,sp,0xeff0"
        if (rest.empty() || rest.front() != ':') continue;
        rest = trim(rest.substr(1));
        const auto word = take_hex(rest, 8);
        if (!word || (!rest.empty() && !std::isspace(static_cast<unsigned char>(rest.front())))) {
            continue;  // a partial word ("00 00") or data in another form
        }
        ListedInsn insn;
        insn.address = *address;
        insn.word = *word;
        insn.text = std::string(trim(rest));
        if (!label.empty()) {
            char offset[16] = "";
            if (*address != label_address) {
                // Address 0x40000004 under a label at 0x40000000 gives "+0x4"; eight digits at
                // most need 12 bytes with the terminator.
                std::snprintf(offset, sizeof offset, "+0x%x", *address - label_address);
            }
            insn.symbol = label + offset;
        }
        out.push_back(std::move(insn));
    }
    return out;
}

}  // namespace boardsim::isa

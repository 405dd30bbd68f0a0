/*
 * Picks named fields out of readelf's text report and compares each with what the board needs.
 * field() finds the text after a key, expect_field() turns a missing or different value into a
 * problem line, and leading_number() reads the two fields that are judged as numbers. The problems
 * gather in one vector, so a bad field does not stop the later checks.
 */
#include "image_header.h"

#include <cstdint>
#include <cstdlib>
#include <optional>

namespace boardsim::isa {
namespace {

constexpr uint32_t kBoardEntry = 0x40000000u;

// e_flags fields (the ELF MIPS ABI).
constexpr uint32_t kArchMask = 0xF0000000u, kArchMips1 = 0x00000000u;
constexpr uint32_t kAbiMask = 0x0000F000u, kAbiO32 = 0x00001000u;
constexpr uint32_t kPicBits = 0x00000006u;  // EF_MIPS_PIC | EF_MIPS_CPIC

// The value after "Key:" on the first line holding it, trimmed.
std::optional<std::string> field(std::string_view text, std::string_view key) {
    size_t at = 0;
    while ((at = text.find(key, at)) != std::string_view::npos) {
        // The key must begin a word and have a colon right behind it. For "Flags", the line "MIPS
        // ABI Flags Version: 0" meets the first condition but has a space where the colon belongs,
        // so the search goes on.
        const bool line_start = at == 0 || text[at - 1] == '\n' || text[at - 1] == ' ' || text[at - 1] == '\t';
        size_t value = at + key.size();
        if (line_start && value < text.size() && text[value] == ':') {
            ++value;
            const size_t end = text.find('\n', value);
            std::string_view v = text.substr(value, end == std::string_view::npos ? end : end - value);
            while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
            while (!v.empty() && (v.back() == ' ' || v.back() == '\r')) v.remove_suffix(1);
            return std::string(v);
        }
        at = value;
    }
    return std::nullopt;
}

std::optional<uint32_t> leading_number(const std::string& s) {
    char* end = nullptr;
    // Base 0 accepts the 0x prefix, and parsing stops at the first character that does not fit:
    // "0x1001, noreorder" gives 0x1001. If nothing was read, end still points at the start.
    const unsigned long v = std::strtoul(s.c_str(), &end, 0);
    if (end == s.c_str()) return std::nullopt;
    return static_cast<uint32_t>(v);
}

void expect_field(std::string_view text, std::string_view key, std::string_view wanted,
                  std::vector<std::string>& problems) {
    const auto v = field(text, key);
    if (!v) {
        // A value passes if it contains the wanted text, as "2's complement, big endian" does for
        // "big endian".
        problems.push_back(std::string(key) + ": missing (wanted " + std::string(wanted) + ")");
    } else if (v->find(wanted) == std::string::npos) {
        problems.push_back(std::string(key) + ": " + *v + " (wanted " + std::string(wanted) + ")");
    }
}

}  // namespace

std::vector<std::string> check_image_header(std::string_view text) {
    std::vector<std::string> problems;
    expect_field(text, "Class", "ELF32", problems);
    expect_field(text, "Data", "big endian", problems);
    expect_field(text, "Machine", "MIPS", problems);
    // .MIPS.abiflags (every object has one) must say soft-float, and so must
    // the GNU attribute where compiled code left one.
    expect_field(text, "FP ABI", "Soft float", problems);
    if (field(text, "Tag_GNU_MIPS_ABI_FP")) expect_field(text, "Tag_GNU_MIPS_ABI_FP", "Soft float", problems);
    expect_field(text, "ISA", "MIPS1", problems);

    const auto flags_text = field(text, "Flags");
    const auto flags = flags_text ? leading_number(*flags_text) : std::nullopt;
    if (!flags) {
        problems.push_back("Flags: missing");
    } else {
        // The three tests are independent, so one flags word can add several problems. 0x1001
        // passes them all: top four bits 0, ABI field 0x1000, bits 1 and 2 clear.
        if ((*flags & kArchMask) != kArchMips1) problems.push_back("Flags: " + *flags_text + " (not MIPS I)");
        if ((*flags & kAbiMask) != kAbiO32) problems.push_back("Flags: " + *flags_text + " (not o32)");
        if (*flags & kPicBits) problems.push_back("Flags: " + *flags_text + " (position-independent)");
    }

    const auto entry_text = field(text, "Entry point address");
    const auto entry = entry_text ? leading_number(*entry_text) : std::nullopt;
    if (!entry || *entry != kBoardEntry) {
        problems.push_back("Entry point address: " + entry_text.value_or("missing") +
                           " (the board starts at 0x40000000)");
    }
    return problems;
}

}  // namespace boardsim::isa

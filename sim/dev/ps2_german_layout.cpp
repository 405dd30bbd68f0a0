/*
 * Finds the key and modifier for a character by searching a constant table row by row. Each row is
 * one key, and the column that matches decides the modifier. The search keeps no state, and a
 * character found in no column gives an empty result.
 */
#include "dev/ps2_german_layout.h"

namespace boardsim {
namespace {

// One row per key: the character alone, with Shift, with AltGr (0: none).
struct LayoutRow {
    Key key;
    char32_t normal;
    char32_t shift;
    char32_t altgr;
};

// Each nonzero character occurs once in the table, so the order of rows does not affect the
// result; a duplicate would be hidden by the earlier entry. Enter is listed under line feed only,
// so a carriage return has no stroke.
constexpr LayoutRow kGermanLayout[] = {
    {Key::Caret, U'^', U'°', 0},     {Key::Digit1, U'1', U'!', 0},    {Key::Digit2, U'2', U'"', U'²'},
    {Key::Digit3, U'3', U'§', U'³'}, {Key::Digit4, U'4', U'$', 0},    {Key::Digit5, U'5', U'%', 0},
    {Key::Digit6, U'6', U'&', 0},    {Key::Digit7, U'7', U'/', U'{'}, {Key::Digit8, U'8', U'(', U'['},
    {Key::Digit9, U'9', U')', U']'}, {Key::Digit0, U'0', U'=', U'}'}, {Key::SharpS, U'ß', U'?', U'\\'},
    {Key::Acute, U'´', U'`', 0},

    {Key::Q, U'q', U'Q', U'@'},      {Key::W, U'w', U'W', 0},         {Key::E, U'e', U'E', U'€'},
    {Key::R, U'r', U'R', 0},         {Key::T, U't', U'T', 0},         {Key::Z, U'z', U'Z', 0},
    {Key::U, U'u', U'U', 0},         {Key::I, U'i', U'I', 0},         {Key::O, U'o', U'O', 0},
    {Key::P, U'p', U'P', 0},         {Key::UUmlaut, U'ü', U'Ü', 0},   {Key::Plus, U'+', U'*', U'~'},

    {Key::A, U'a', U'A', 0},         {Key::S, U's', U'S', 0},         {Key::D, U'd', U'D', 0},
    {Key::F, U'f', U'F', 0},         {Key::G, U'g', U'G', 0},         {Key::H, U'h', U'H', 0},
    {Key::J, U'j', U'J', 0},         {Key::K, U'k', U'K', 0},         {Key::L, U'l', U'L', 0},
    {Key::OUmlaut, U'ö', U'Ö', 0},   {Key::AUmlaut, U'ä', U'Ä', 0},   {Key::Hash, U'#', U'\'', 0},

    {Key::Less, U'<', U'>', U'|'},   {Key::Y, U'y', U'Y', 0},         {Key::X, U'x', U'X', 0},
    {Key::C, U'c', U'C', 0},         {Key::V, U'v', U'V', 0},         {Key::B, U'b', U'B', 0},
    {Key::N, U'n', U'N', 0},         {Key::M, U'm', U'M', U'µ'},      {Key::Comma, U',', U';', 0},
    {Key::Period, U'.', U':', 0},    {Key::Minus, U'-', U'_', 0},

    {Key::Space, U' ', 0, 0},        {Key::Enter, U'\n', 0, 0},       {Key::Tab, U'\t', 0, 0},
    {Key::Backspace, U'\b', 0, 0},   {Key::Esc, U'\x1B', 0, 0},
};

}  // namespace

std::optional<KeyStroke> german_key_stroke(char32_t ch) {
    // Zero marks an empty column, so without this check a zero character would match the first
    // row's empty AltGr column and return AltGr with Caret.
    if (ch == 0) return std::nullopt;
    for (const LayoutRow& row : kGermanLayout) {
        // For example, U'{' fails the first two comparisons in the Digit7 row and matches the
        // third, giving Digit7 with AltGr.
        if (row.normal == ch) return KeyStroke{row.key, KeyModifier::None};
        if (row.shift == ch) return KeyStroke{row.key, KeyModifier::Shift};
        if (row.altgr == ch) return KeyStroke{row.key, KeyModifier::AltGr};
    }
    return std::nullopt;
}

}  // namespace boardsim

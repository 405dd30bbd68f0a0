/*
 * Translates a key into the set 2 bytes for its press or its release. Both functions test Print
 * Screen and Pause first, then look the key up in one constant table and add the prefixes its row
 * calls for. Nothing is remembered between calls, so the caller keeps track of which keys are
 * down.
 */
#include "dev/ps2_scan_codes.h"

namespace boardsim {
namespace {

// Tells apart keys that share a code: Enter is 5A and KeypadEnter E0 5A, LeftAlt is 11 and AltGr
// E0 11.
constexpr uint8_t kExtendedPrefix = 0xE0;
constexpr uint8_t kReleasePrefix = 0xF0;

struct ScanCode {
    Key key;
    // Needs all eight bits: F7 is 83, so bit 7 belongs to the code and is not free for a flag.
    uint8_t code;
    bool extended;
};

// Print Screen and Pause are not in this table: their sequences are spelled
// out below.
constexpr ScanCode kScanCodes[] = {
    // clang-format off
    {Key::Esc, 0x76, false},        {Key::F1, 0x05, false},         {Key::F2, 0x06, false},
    {Key::F3, 0x04, false},         {Key::F4, 0x0C, false},         {Key::F5, 0x03, false},
    {Key::F6, 0x0B, false},         {Key::F7, 0x83, false},         {Key::F8, 0x0A, false},
    {Key::F9, 0x01, false},         {Key::F10, 0x09, false},        {Key::F11, 0x78, false},
    {Key::F12, 0x07, false},        {Key::ScrollLock, 0x7E, false},

    {Key::Caret, 0x0E, false},      {Key::Digit1, 0x16, false},     {Key::Digit2, 0x1E, false},
    {Key::Digit3, 0x26, false},     {Key::Digit4, 0x25, false},     {Key::Digit5, 0x2E, false},
    {Key::Digit6, 0x36, false},     {Key::Digit7, 0x3D, false},     {Key::Digit8, 0x3E, false},
    {Key::Digit9, 0x46, false},     {Key::Digit0, 0x45, false},     {Key::SharpS, 0x4E, false},
    {Key::Acute, 0x55, false},      {Key::Backspace, 0x66, false},

    {Key::Tab, 0x0D, false},        {Key::Q, 0x15, false},          {Key::W, 0x1D, false},
    {Key::E, 0x24, false},          {Key::R, 0x2D, false},          {Key::T, 0x2C, false},
    {Key::Z, 0x35, false},          {Key::U, 0x3C, false},          {Key::I, 0x43, false},
    {Key::O, 0x44, false},          {Key::P, 0x4D, false},          {Key::UUmlaut, 0x54, false},
    {Key::Plus, 0x5B, false},       {Key::Enter, 0x5A, false},

    {Key::CapsLock, 0x58, false},   {Key::A, 0x1C, false},          {Key::S, 0x1B, false},
    {Key::D, 0x23, false},          {Key::F, 0x2B, false},          {Key::G, 0x34, false},
    {Key::H, 0x33, false},          {Key::J, 0x3B, false},          {Key::K, 0x42, false},
    {Key::L, 0x4B, false},          {Key::OUmlaut, 0x4C, false},    {Key::AUmlaut, 0x52, false},
    // clang-format on
    {Key::Hash, 0x5D, false},

    // clang-format off
    {Key::LeftShift, 0x12, false},  {Key::Less, 0x61, false},       {Key::Y, 0x1A, false},
    {Key::X, 0x22, false},          {Key::C, 0x21, false},          {Key::V, 0x2A, false},
    {Key::B, 0x32, false},          {Key::N, 0x31, false},          {Key::M, 0x3A, false},
    {Key::Comma, 0x41, false},      {Key::Period, 0x49, false},     {Key::Minus, 0x4A, false},
    // clang-format on
    {Key::RightShift, 0x59, false},

    // clang-format off
    {Key::LeftCtrl, 0x14, false},   {Key::LeftWin, 0x1F, true},     {Key::LeftAlt, 0x11, false},
    {Key::Space, 0x29, false},      {Key::AltGr, 0x11, true},       {Key::RightWin, 0x27, true},
    {Key::Menu, 0x2F, true},        {Key::RightCtrl, 0x14, true},

    {Key::Insert, 0x70, true},      {Key::Delete, 0x71, true},      {Key::Home, 0x6C, true},
    {Key::End, 0x69, true},         {Key::PageUp, 0x7D, true},      {Key::PageDown, 0x7A, true},
    {Key::Up, 0x75, true},          {Key::Down, 0x72, true},        {Key::Left, 0x6B, true},
    // clang-format on
    {Key::Right, 0x74, true},

    // clang-format off
    {Key::NumLock, 0x77, false},    {Key::KeypadDivide, 0x4A, true},
    {Key::KeypadMultiply, 0x7C, false},                             {Key::KeypadMinus, 0x7B, false},
    {Key::KeypadPlus, 0x79, false}, {Key::KeypadEnter, 0x5A, true}, {Key::KeypadDecimal, 0x71, false},
    {Key::Keypad0, 0x70, false},    {Key::Keypad1, 0x69, false},    {Key::Keypad2, 0x72, false},
    {Key::Keypad3, 0x7A, false},    {Key::Keypad4, 0x6B, false},    {Key::Keypad5, 0x73, false},
    {Key::Keypad6, 0x74, false},    {Key::Keypad7, 0x6C, false},    {Key::Keypad8, 0x75, false},
    // clang-format on
    {Key::Keypad9, 0x7D, false},
};

// A linear search in which the first matching row wins. The pointer leads into the constant table,
// so it stays valid; it is null for a key without a row, which includes Print Screen and Pause.
const ScanCode* find_scan_code(Key key) {
    for (const ScanCode& s : kScanCodes)
        if (s.key == key) return &s;
    return nullptr;
}

}  // namespace

std::vector<uint8_t> scan_code_make(Key key) {
    // Two extended codes in one press, which a table row with its single code cannot hold.
    if (key == Key::PrintScreen) return {0xE0, 0x12, 0xE0, 0x7C};
    // The release is part of the press: E1 14 77 goes down, and E1 F0 14 F0 77 lifts the same two
    // codes at once. That is why scan_code_break() has nothing left to send for this key.
    if (key == Key::Pause) return {0xE1, 0x14, 0x77, 0xE1, 0xF0, 0x14, 0xF0, 0x77};
    const ScanCode* s = find_scan_code(key);
    // A key without a row gives an empty sequence, not an error, so callers must cope with zero
    // bytes.
    if (!s) return {};
    if (s->extended) return {kExtendedPrefix, s->code};
    return {s->code};
}

std::vector<uint8_t> scan_code_break(Key key) {
    // Lifts the two codes of the press in reverse order, 7C before 12, each with F0 between E0 and
    // the code.
    if (key == Key::PrintScreen) return {0xE0, 0xF0, 0x7C, 0xE0, 0xF0, 0x12};
    // Must come before the lookup only to make the case plain: with no row in the table, the key
    // would give an empty sequence there too.
    if (key == Key::Pause) return {};
    const ScanCode* s = find_scan_code(key);
    if (!s) return {};
    // The order matters: E0 comes first, then F0, then the code. RightCtrl is released with E0 F0
    // 14 and LeftCtrl with F0 14.
    if (s->extended) return {kExtendedPrefix, kReleasePrefix, s->code};
    return {kReleasePrefix, s->code};
}

}  // namespace boardsim

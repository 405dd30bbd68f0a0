// The eight interrupt lines as the processor's Cause register sees them.
#pragma once
#include <cstdint>

namespace boardsim {

// Devices drive lines 2 to 7 as levels; lines 0 and 1 are the processor's
// own software lines and live in Cause itself. The CPU samples the lines
// after every device access, after delivering device events and when a run
// starts, so a change is seen before the next instruction.
class IrqLines {
public:
    void set(unsigned line, bool level) { set_bit(bit(line), level); }
    // The Cause bit of a line a device drives (0 for any other), and the
    // level set by it: for a device that keeps its line's bit at hand.
    static constexpr uint32_t bit(unsigned line) { return line < 2 || line > 7 ? 0 : 0x100u << line; }
    void set_bit(uint32_t bit, bool level) { bits_ = level ? (bits_ | bit) : (bits_ & ~bit); }
    void raise(unsigned line) { set(line, true); }
    void lower(unsigned line) { set(line, false); }
    bool level(unsigned line) const { return line < 8 && (bits_ & (0x100u << line)) != 0; }

    // The hardware IP bits (Cause bits 10 to 15) as they stand now.
    uint32_t cause_bits() const { return bits_; }
    // Where they are kept, for translated code that reads them in place.
    const uint32_t* cause_bits_location() const { return &bits_; }

private:
    uint32_t bits_ = 0;
};

}  // namespace boardsim

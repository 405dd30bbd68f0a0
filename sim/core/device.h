// A memory-mapped device as the bus sees it: a window of registers.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace boardsim {

// The bus hands every access inside a device's window to the device with the
// offset from the window's base. A device answers false for an access the
// hardware would not acknowledge (an unmapped offset, a size it does not
// decode); the bus turns that into a bus error (DBE on the processor side).
class Device {
public:
    virtual ~Device() = default;
    virtual std::string_view name() const = 0;
    // size is 1, 2 or 4; offset is aligned to size (the CPU raises address
    // errors before misaligned accesses reach the bus).
    virtual bool read(uint32_t offset, unsigned size, uint32_t& value) = 0;
    virtual bool write(uint32_t offset, unsigned size, uint32_t value) = 0;
    // The register at a word offset, for messages ("status"); empty when
    // no register is there.
    virtual std::string register_name(uint32_t /*offset*/) const { return {}; }
    // A debugger's look at a register: what read() would answer, offered
    // only by a device whose reads change nothing (no FIFO popped, no poll
    // counted). False (the default): the debugger gets an error instead.
    virtual bool peek(uint32_t offset, unsigned size, uint32_t& value) {
        (void)offset, (void)size, (void)value;
        return false;
    }
};

}  // namespace boardsim

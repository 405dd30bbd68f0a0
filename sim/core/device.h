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

    // For a CPU that skips the iterations of a wait loop: the value a read
    // of a word register would give now, with no effect at all, and the
    // first cycle at which it may change other than by one of the device's
    // events or an access to it (~0 when nothing else changes it). False
    // for a register whose read has an effect (a FIFO's pop): such a loop
    // is not skipped. A device declares its quiet registers.
    virtual bool peek_quiet(uint32_t /*offset*/, uint32_t& /*value*/, uint64_t& /*stable_until*/) { return false; }
    // `n` reads of the quiet register at offset happened without the device
    // seeing them (skipped iterations): count them as such reads count.
    virtual void note_reads(uint32_t /*offset*/, uint64_t /*n*/) {}
    // For the same CPU, over a stretch of many iterations: the least and the
    // greatest value a read of the quiet word register at offset could give
    // at any cycle from `from` to `to` (both at or after now), as long as no
    // event of the device and no access to it comes between. False where
    // the device gives no such bounds (peek_quiet's stable time then limits
    // the stretch instead).
    virtual bool quiet_bounds(uint32_t /*offset*/, uint64_t /*from*/, uint64_t /*to*/, uint32_t& /*least*/,
                              uint32_t& /*greatest*/) {
        return false;
    }
};

}  // namespace boardsim

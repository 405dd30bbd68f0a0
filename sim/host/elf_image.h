// An ELF executable read from a file: its loadable segments, entry point and
// symbols, ready to be placed into the board's RAM.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace boardsim {

class Bus;

class ElfImage {
public:
    struct Segment {
        uint32_t addr;  // physical load address
        uint32_t mem_size;  // bytes the segment occupies when running
        // The bytes the image file holds (the raw binary the board's loader
        // copies). The rest up to mem_size is zero-initialised data, which the
        // firmware's start-up clears itself: the loader leaves that RAM as it
        // was, garbage included.
        std::vector<uint8_t> bytes;
    };

    // Reads a 32-bit big-endian MIPS executable. Throws std::runtime_error
    // naming the file and the reason on failure: missing, a directory, not
    // ELF (a raw binary is refused: its ELF is the image to give), cut short
    // in its header or program headers, a segment past the end of the file,
    // or two loadable segments that overlap in memory.
    static ElfImage read_file(const std::string& path);

    uint32_t entry() const { return entry_; }
    const std::vector<Segment>& segments() const { return segments_; }
    // The address of a symbol by name. Local symbols count as well as global
    // ones: a C++ name of internal linkage is found by its plain name
    // (`heap_end` for _ZL8heap_end, `mode` for the `mode` of an anonymous
    // namespace), as a debugger shows it. A global name wins over a local
    // one of the same spelling; a name that only locals at different
    // addresses share is ambiguous and not found.
    std::optional<uint32_t> symbol(std::string_view name) const;
    bool ambiguous(std::string_view name) const;
    // The function or object whose [value, value + size) holds addr, or the
    // global label at exactly addr; empty if none. For messages:
    // "0x40000124 <main+0x24>".
    std::string describe_address(uint32_t addr) const;

    struct Function {
        std::string name;
        uint32_t addr;
        uint32_t size;
    };
    // The functions with a size, by address.
    std::vector<Function> functions() const;

    // Copies the loadable segments into the bus's RAM. False (with nothing
    // loaded) if a segment lies outside RAM.
    bool load_into(Bus& bus) const;

private:
    struct Symbol {
        std::string name;
        uint32_t size;
        bool function;
    };
    void add_name(const std::string& name, uint32_t addr, bool global);

    uint32_t entry_ = 0;
    std::vector<Segment> segments_;
    struct Named {
        uint32_t addr;
        bool global;
        bool ambiguous;  // several locals of this name, at different addresses
    };
    std::map<std::string, Named, std::less<>> by_name_;
    std::map<uint32_t, Symbol> by_addr_;
};

}  // namespace boardsim

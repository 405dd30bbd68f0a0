#include "host/elf_image.h"

#include <fcntl.h>
#include <cxxabi.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "bus/bus.h"

namespace boardsim {

namespace {

// Closes the descriptor and the libelf handle however reading ends.
struct ElfFile {
    int fd = -1;
    Elf* elf = nullptr;
    ~ElfFile() {
        if (elf) elf_end(elf);
        if (fd >= 0) close(fd);
    }
};

[[noreturn]] void fail(const std::string& path, const std::string& why) {
    throw std::runtime_error(path + ": " + why);
}

// The name a C++ symbol has in the source: demangled, without the
// anonymous namespace around it. Other names come back as they are.
std::string plain_name(const char* name) {
    if (std::strncmp(name, "_Z", 2) != 0) return name;
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                     std::free);
    if (status != 0 || !demangled) return name;
    std::string plain = demangled.get();
    static constexpr std::string_view kAnonymous = "(anonymous namespace)::";
    if (plain.compare(0, kAnonymous.size(), kAnonymous) == 0) plain.erase(0, kAnonymous.size());
    return plain;
}

}  // namespace

ElfImage ElfImage::read_file(const std::string& path) {
    if (elf_version(EV_CURRENT) == EV_NONE) fail(path, "libelf is unusable");
    ElfFile f;
    f.fd = open(path.c_str(), O_RDONLY);
    if (f.fd < 0) fail(path, std::strerror(errno));
    f.elf = elf_begin(f.fd, ELF_C_READ, nullptr);
    if (!f.elf || elf_kind(f.elf) != ELF_K_ELF) fail(path, "not an ELF file");

    GElf_Ehdr eh;
    if (!gelf_getehdr(f.elf, &eh)) fail(path, elf_errmsg(-1));
    if (eh.e_ident[EI_CLASS] != ELFCLASS32 || eh.e_ident[EI_DATA] != ELFDATA2MSB ||
        eh.e_machine != EM_MIPS)
        fail(path, "not a 32-bit big-endian MIPS image");
    if (eh.e_type != ET_EXEC) fail(path, "not an executable (relocatable or shared object)");

    size_t raw_size = 0;
    const char* raw = elf_rawfile(f.elf, &raw_size);
    size_t phnum = 0;
    if (!raw || elf_getphdrnum(f.elf, &phnum) != 0) fail(path, elf_errmsg(-1));

    ElfImage image;
    image.entry_ = static_cast<uint32_t>(eh.e_entry);
    for (size_t i = 0; i < phnum; ++i) {
        GElf_Phdr ph;
        if (!gelf_getphdr(f.elf, static_cast<int>(i), &ph)) fail(path, elf_errmsg(-1));
        if (ph.p_type != PT_LOAD || ph.p_memsz == 0) continue;
        if (ph.p_filesz > ph.p_memsz || ph.p_offset + ph.p_filesz > raw_size)
            fail(path, "segment " + std::to_string(i) + " is truncated");
        Segment s;
        // The load address, which a flat board shares with the run address.
        s.addr = static_cast<uint32_t>(ph.p_paddr);
        s.mem_size = static_cast<uint32_t>(ph.p_memsz);
        s.bytes.assign(raw + ph.p_offset, raw + ph.p_offset + ph.p_filesz);
        image.segments_.push_back(std::move(s));
    }
    if (image.segments_.empty()) fail(path, "no loadable segments");

    for (Elf_Scn* scn = elf_nextscn(f.elf, nullptr); scn; scn = elf_nextscn(f.elf, scn)) {
        GElf_Shdr sh;
        if (!gelf_getshdr(scn, &sh) || sh.sh_type != SHT_SYMTAB || sh.sh_entsize == 0) continue;
        Elf_Data* data = elf_getdata(scn, nullptr);
        if (!data) continue;
        size_t count = sh.sh_size / sh.sh_entsize;
        for (size_t i = 0; i < count; ++i) {
            GElf_Sym sym;
            if (!gelf_getsym(data, static_cast<int>(i), &sym)) continue;
            int type = GELF_ST_TYPE(sym.st_info);
            if (sym.st_shndx == SHN_UNDEF || type == STT_SECTION || type == STT_FILE) continue;
            const char* name = elf_strptr(f.elf, sh.sh_link, sym.st_name);
            if (!name || !*name) continue;
            auto value = static_cast<uint32_t>(sym.st_value);
            bool global = GELF_ST_BIND(sym.st_info) != STB_LOCAL;
            std::string plain = plain_name(name);
            image.add_name(name, value, global);
            if (plain != name) image.add_name(plain, value, global);
            // Functions and objects name the addresses inside them; a plain
            // global label names only its own address (its size is 0).
            if (type == STT_FUNC || type == STT_OBJECT || (type == STT_NOTYPE && global))
                image.by_addr_.emplace(value, Symbol{plain, static_cast<uint32_t>(sym.st_size), type == STT_FUNC});
        }
    }
    return image;
}

std::vector<ElfImage::Function> ElfImage::functions() const {
    std::vector<Function> out;
    for (const auto& [addr, sym] : by_addr_)
        if (sym.function && sym.size > 0) out.push_back({sym.name, addr, sym.size});
    return out;
}

void ElfImage::add_name(const std::string& name, uint32_t addr, bool global) {
    auto [it, inserted] = by_name_.emplace(name, Named{addr, global, false});
    if (inserted) return;
    Named& n = it->second;
    if (global) {
        n = Named{addr, true, false};  // a global name wins over a local one
    } else if (!n.global && n.addr != addr) {
        n.ambiguous = true;
    }
}

std::optional<uint32_t> ElfImage::symbol(std::string_view name) const {
    auto it = by_name_.find(name);
    if (it == by_name_.end() || it->second.ambiguous) return std::nullopt;
    return it->second.addr;
}

bool ElfImage::ambiguous(std::string_view name) const {
    auto it = by_name_.find(name);
    return it != by_name_.end() && it->second.ambiguous;
}

std::string ElfImage::describe_address(uint32_t addr) const {
    auto it = by_addr_.upper_bound(addr);
    if (it == by_addr_.begin()) return {};
    --it;
    uint32_t offset = addr - it->first;
    if (offset != 0 && offset >= it->second.size) return {};
    char buf[16];
    std::snprintf(buf, sizeof buf, "+0x%x", offset);
    return offset ? it->second.name + buf : it->second.name;
}

bool ElfImage::load_into(Bus& bus) const {
    for (const Segment& s : segments_) {
        uint64_t end = uint64_t{s.addr} + s.mem_size;
        if (!Bus::is_ram(s.addr) || end > Bus::kRamEnd) return false;
    }
    for (const Segment& s : segments_) bus.write_bytes(s.addr, s.bytes.data(), s.bytes.size());
    return true;
}

}  // namespace boardsim

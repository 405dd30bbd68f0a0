#include "host/elf_image.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>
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

[[noreturn]] void fail(const std::string& path, const std::string& why) { throw std::runtime_error(path + ": " + why); }

// The name a C++ symbol has in the source: demangled, without the
// anonymous namespace around it. Other names come back as they are.
std::string plain_name(const char* name) {
    if (std::strncmp(name, "_Z", 2) != 0) return name;
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    if (status != 0 || !demangled) return name;
    std::string plain = demangled.get();
    static constexpr std::string_view kAnonymous = "(anonymous namespace)::";
    if (plain.compare(0, kAnonymous.size(), kAnonymous) == 0) plain.erase(0, kAnonymous.size());
    return plain;
}

constexpr size_t kEhdrSize = 52;  // Elf32_Ehdr
constexpr size_t kPhdrSize = 32;  // Elf32_Phdr

std::string hex(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

std::string range(uint32_t addr, uint32_t size) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "0x%08x..0x%08llx", addr,
                  static_cast<unsigned long long>(uint64_t{addr} + size - 1));
    return buf;
}

bool ends_with(const std::string& s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// boardsim runs ELF images only: a raw binary has no entry, no symbols and
// no extent of its data, and any file would load as one. Its ELF sits beside
// it in the build, so the message names that file when it is there.
std::string not_elf_reason(const std::string& path) {
    if (ends_with(path, ".bin")) {
        std::string elf = path.substr(0, path.size() - 4) + ".elf";
        struct stat st;
        if (stat(elf.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            return "is a raw binary, not an ELF file: give the ELF image, " + elf;
        return "is a raw binary, not an ELF file: give the ELF image it was made from";
    }
    return "not an ELF file (boardsim runs the firmware's ELF image)";
}

}  // namespace

ElfImage ElfImage::read_file(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) fail(path, std::strerror(errno));
    if (S_ISDIR(st.st_mode)) fail(path, "is a directory, not an image file");
    if (!S_ISREG(st.st_mode)) fail(path, "is not a regular file");
    if (elf_version(EV_CURRENT) == EV_NONE) fail(path, "libelf is unusable");
    ElfFile f;
    f.fd = open(path.c_str(), O_RDONLY);
    if (f.fd < 0) fail(path, std::strerror(errno));
    f.elf = elf_begin(f.fd, ELF_C_READ, nullptr);
    if (!f.elf || elf_kind(f.elf) != ELF_K_ELF) {
        // libelf calls an ELF file too short for its header no ELF at all.
        char magic[SELFMAG];
        if (st.st_size < static_cast<off_t>(kEhdrSize) && pread(f.fd, magic, SELFMAG, 0) == SELFMAG &&
            std::memcmp(magic, ELFMAG, SELFMAG) == 0)
            fail(path, "cut short inside its ELF header (" + std::to_string(st.st_size) + " of " +
                           std::to_string(kEhdrSize) + " bytes)");
        fail(path, not_elf_reason(path));
    }

    // Everything the header and program headers say is checked against the
    // file before libelf is asked for a segment, so a damaged image is
    // named for what is wrong with it.
    size_t raw_size = 0;
    const char* raw = elf_rawfile(f.elf, &raw_size);
    if (!raw) fail(path, elf_errmsg(-1));
    if (raw_size < kEhdrSize)
        fail(path, "cut short inside its ELF header (" + std::to_string(raw_size) + " of " + std::to_string(kEhdrSize) +
                       " bytes)");
    if (static_cast<unsigned char>(raw[EI_CLASS]) != ELFCLASS32 ||
        static_cast<unsigned char>(raw[EI_DATA]) != ELFDATA2MSB)
        fail(path, "not a 32-bit big-endian MIPS image");
    GElf_Ehdr eh;
    if (!gelf_getehdr(f.elf, &eh)) fail(path, std::string("unreadable ELF header: ") + elf_errmsg(-1));
    if (eh.e_machine != EM_MIPS) fail(path, "not a 32-bit big-endian MIPS image");
    if (eh.e_type != ET_EXEC) fail(path, "not an executable (relocatable or shared object)");

    // e_phnum as the header has it: libelf would count only the headers
    // that fit in the file. PN_XNUM keeps the count in section 0.
    size_t phnum = eh.e_phnum;
    if (phnum == PN_XNUM && elf_getphdrnum(f.elf, &phnum) != 0)
        fail(path, std::string("unreadable count of program headers: ") + elf_errmsg(-1));
    if (phnum == 0) fail(path, "has no program headers, so nothing to load");
    if (eh.e_phentsize != kPhdrSize)
        fail(path, "program header entries of " + std::to_string(eh.e_phentsize) + " bytes, not " +
                       std::to_string(kPhdrSize) + " (a damaged ELF header)");
    if (eh.e_phoff < kEhdrSize)
        fail(path, "e_phoff " + hex(eh.e_phoff) + " points into the ELF header (a damaged ELF header)");
    if (eh.e_phoff >= raw_size)
        fail(path, "e_phoff " + hex(eh.e_phoff) + " points past the end of the file (" + std::to_string(raw_size) +
                       " bytes)");
    const uint64_t ph_end = eh.e_phoff + uint64_t{phnum} * kPhdrSize;
    if (ph_end > raw_size)
        fail(path, "cut short inside its program headers (" + std::to_string(phnum) + " of " +
                       std::to_string(kPhdrSize) + " bytes from offset " + hex(eh.e_phoff) + " end at " + hex(ph_end) +
                       ", the file has " + std::to_string(raw_size) + " bytes)");

    ElfImage image;
    image.entry_ = static_cast<uint32_t>(eh.e_entry);
    std::vector<size_t> index;  // program header number of each segment, for messages
    for (size_t i = 0; i < phnum; ++i) {
        GElf_Phdr ph;
        if (!gelf_getphdr(f.elf, static_cast<int>(i), &ph))
            fail(path, "program header " + std::to_string(i) + " is unreadable: " + elf_errmsg(-1));
        // Types 8..0x5fffffff and above 0x7fffffff are defined by no ELF
        // standard, OS or processor: what follows the ELF header is not
        // program headers.
        if ((ph.p_type >= PT_NUM && ph.p_type < PT_LOOS) || ph.p_type > PT_HIPROC)
            fail(path, "program header " + std::to_string(i) + " has type " + hex(ph.p_type) +
                           ", which no ELF defines (damaged program headers)");
        if (ph.p_type != PT_LOAD || ph.p_memsz == 0) continue;
        const std::string seg = "segment " + std::to_string(i) + " at " + hex(ph.p_paddr);
        if (ph.p_filesz > ph.p_memsz)
            fail(path, seg + " holds more bytes in the file (" + hex(ph.p_filesz) + ") than in memory (" +
                           hex(ph.p_memsz) + ")");
        if (ph.p_offset > raw_size || ph.p_filesz > raw_size - ph.p_offset)
            fail(path, seg + " is truncated: its " + hex(ph.p_filesz) + " bytes from offset " + hex(ph.p_offset) +
                           " run past the end of the file (" + std::to_string(raw_size) + " bytes)");
        if (uint64_t{ph.p_paddr} + ph.p_memsz > (uint64_t{1} << 32))
            fail(path, seg + " of " + hex(ph.p_memsz) + " bytes runs past the end of the address space");
        Segment s;
        // The load address, which a flat board shares with the run address.
        s.addr = static_cast<uint32_t>(ph.p_paddr);
        s.mem_size = static_cast<uint32_t>(ph.p_memsz);
        s.bytes.assign(raw + ph.p_offset, raw + ph.p_offset + ph.p_filesz);
        for (size_t k = 0; k < image.segments_.size(); ++k) {
            const Segment& o = image.segments_[k];
            if (s.addr < uint64_t{o.addr} + o.mem_size && o.addr < uint64_t{s.addr} + s.mem_size)
                fail(path, "segments " + std::to_string(index[k]) + " (" + range(o.addr, o.mem_size) + ") and " +
                               std::to_string(i) + " (" + range(s.addr, s.mem_size) + ") overlap in memory");
        }
        image.segments_.push_back(std::move(s));
        index.push_back(i);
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

/*
 * Reads an ELF image's line sections into strings and runs the DWARF line-number program of each
 * unit, collecting one row per emitted address. Control goes from the file opener to the section
 * copier, then to the table parser, which hands one shared reader to the unit parser until the
 * bytes run out or a unit fails. Each unit is decoded through its own reader, limited to that
 * unit's bytes. Failure is signalled by flags and return values, so rows gathered before a fault
 * are still sorted and returned.
 */
#include "host/dwarf_lines.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace boardsim {

namespace {

// Bytes of a section, read with bounds checks: past the end, every read
// gives zero and the reader is no longer ok.
struct Reader {
    // p never passes end. Every length check below subtracts the two and casts to unsigned, so a p
    // beyond end would look like a huge remainder.
    const uint8_t* p;
    const uint8_t* end;
    bool ok = true;

    uint64_t fixed(unsigned n) {  // big-endian
        // The check comes before any byte is taken, so a short read yields zero, not a partial
        // value. Bytes 12 34 (hex) give 0x1234.
        if (size_t(end - p) < n) return fail();
        uint64_t v = 0;
        for (unsigned i = 0; i < n; ++i) v = v << 8 | *p++;
        return v;
    }
    uint8_t u8() { return uint8_t(fixed(1)); }
    // Seven bits per byte, lowest group first, with the top bit meaning more follow: 80 02 (hex)
    // gives 0 + (2 << 7) = 256. The shift limit accepts at most ten bytes and keeps the shift
    // below the width of v, where it would be undefined.
    uint64_t uleb() {
        uint64_t v = 0;
        for (unsigned shift = 0;; shift += 7) {
            if (p >= end || shift > 63) return fail();
            uint8_t b = *p++;
            v |= uint64_t(b & 0x7F) << shift;
            if (!(b & 0x80)) return v;
        }
    }
    int64_t sleb() {
        uint64_t v = 0;
        unsigned shift = 0;
        for (;;) {
            if (p >= end || shift > 63) return int64_t(fail());
            uint8_t b = *p++;
            v |= uint64_t(b & 0x7F) << shift;
            shift += 7;
            if (!(b & 0x80)) {
                // Bit 6 of the last byte is the sign. The single byte 7F leaves v = 0x7F and shift
                // = 7, so filling from bit 7 upwards gives -1. At shift 64 or more there is
                // nothing left to fill.
                if (shift < 64 && (b & 0x40)) v |= ~uint64_t(0) << shift;  // sign-extend
                return int64_t(v);
            }
        }
    }
    std::string cstr() {
        const uint8_t* z = static_cast<const uint8_t*>(std::memchr(p, 0, size_t(end - p)));
        if (!z) return fail(), std::string();
        std::string s(reinterpret_cast<const char*>(p), size_t(z - p));
        p = z + 1;
        return s;
    }
    void skip(uint64_t n) {
        if (uint64_t(end - p) < n) {
            fail();
            return;
        }
        p += n;
    }
    // Moving p to end makes later reads fail too and ends loops that test p against end. The zero
    // lets callers return the result directly.
    uint64_t fail() {
        ok = false;
        p = end;
        return 0;
    }
};

std::string string_at(const std::string& section, uint64_t offset) {
    if (offset >= section.size()) return {};
    return std::string(section.c_str() + offset);  // sections end in NUL; c_str() guards the last
}

// One attribute of a version 5 directory or file entry: its string, or its
// number (a directory index).
bool read_form(Reader& r, uint64_t form, const std::string& line_str, const std::string& str, std::string& text,
               uint64_t& number) {
    // The form decides how many bytes an attribute takes. For an unlisted form that size is
    // unknown and the next attribute could not be found, so the caller abandons the unit.
    switch (form) {
        case 0x08: text = r.cstr(); return r.ok;  // string
        case 0x1f: text = string_at(line_str, r.fixed(4)); return r.ok;  // line_strp
        case 0x0e: text = string_at(str, r.fixed(4)); return r.ok;  // strp
        case 0x0b: number = r.fixed(1); return r.ok;  // data1
        case 0x05: number = r.fixed(2); return r.ok;  // data2
        case 0x06: number = r.fixed(4); return r.ok;  // data4
        case 0x07: number = r.fixed(8); return r.ok;  // data8
        case 0x0f: number = r.uleb(); return r.ok;  // udata
        case 0x1e: r.skip(16); return r.ok;  // data16 (MD5)
        case 0x09: r.skip(r.uleb()); return r.ok;  // block
        default: return false;
    }
}

std::string joined(const std::string& dir, const std::string& name) {
    // An empty dir is also what directory 0 gives in versions 2 to 4, so such names stay relative.
    if (name.empty() || name[0] == '/' || dir.empty()) return name;
    return dir + "/" + name;
}

// One unit of the table; false at a fault (the rows so far stay).
bool parse_unit(Reader& all, const std::string& line_str, const std::string& str, std::vector<LineRow>& rows) {
    uint64_t length = all.fixed(4);
    if (!all.ok || length >= 0xFFFFFFF0u || length > uint64_t(all.end - all.p)) return false;  // no 64-bit DWARF
    Reader u{all.p, all.p + length};
    // The outer reader steps over the whole unit first, so the next unit is found by its length,
    // wherever decoding of this one ends.
    all.p += length;
    const unsigned version = unsigned(u.fixed(2));
    if (version < 2 || version > 5) return false;
    if (version >= 5) {
        if (u.u8() != 4) return false;  // address size
        u.u8();  // segment selector size
    }
    const uint64_t header_length = u.fixed(4);
    if (!u.ok || header_length > uint64_t(u.end - u.p)) return false;
    // The program's start comes from the header's own length, not from where table parsing stops,
    // so extra header bytes are passed over.
    const uint8_t* program = u.p + header_length;
    const unsigned min_inst = u.u8();
    if (version >= 4) u.u8();  // maximum operations per instruction (1 here)
    // Read only to keep the position right: rows are kept whether or not they are marked as
    // statements.
    const bool default_stmt = u.u8() != 0;
    (void)default_stmt;
    const int line_base = int8_t(u.u8());
    const unsigned line_range = u.u8();
    const unsigned opcode_base = u.u8();
    // line_range is a divisor below, and opcode_base sizes the lengths table, whose slot 0 stays
    // unused.
    if (!u.ok || line_range == 0 || opcode_base == 0) return false;
    std::vector<uint8_t> lengths(opcode_base);
    for (unsigned i = 1; i < opcode_base; ++i) lengths[i] = u.u8();

    std::vector<std::string> dirs, files;
    if (version <= 4) {
        dirs.push_back("");  // 0: the compilation directory
        for (std::string d = u.cstr(); u.ok && !d.empty(); d = u.cstr()) dirs.push_back(d);
        files.push_back("");  // file numbers start at 1
        for (std::string f = u.cstr(); u.ok && !f.empty(); f = u.cstr()) {
            // The index is followed by modification time and file size, which must be read to
            // reach the next name.
            uint64_t dir = u.uleb();
            u.uleb();
            u.uleb();
            files.push_back(joined(dir < dirs.size() ? dirs[dir] : "", f));
        }
    } else {
        // Directories come first because file entries refer to them by index. Both tables count
        // from 0 here, so no placeholder entry is added.
        for (int table = 0; table < 2 && u.ok; ++table) {
            std::vector<std::pair<uint64_t, uint64_t>> format(u.u8());
            for (auto& [type, form] : format) {
                type = u.uleb();
                form = u.uleb();
            }
            const uint64_t count = u.uleb();
            // With an empty format an entry uses no bytes, so running out of data would not stop
            // the loop; this cap does.
            if (!u.ok || count > 100000) return false;
            for (uint64_t i = 0; i < count; ++i) {
                std::string path;
                uint64_t dir = 0;
                for (auto [type, form] : format) {
                    std::string text;
                    uint64_t number = 0;
                    if (!read_form(u, form, line_str, str, text, number)) return false;
                    if (type == 1) path = text;  // DW_LNCT_path
                    if (type == 2) dir = number;  // DW_LNCT_directory_index
                }
                // clang-format off
                if (table == 0) dirs.push_back(path);
                else files.push_back(joined(dir < dirs.size() ? dirs[dir] : "", path));
                // clang-format on
            }
        }
    }
    if (!u.ok || program > u.end) return false;
    u.p = program;

    uint32_t addr = 0;
    uint64_t file = 1, line = 1;
    // A file number outside the table gives a row with an empty name instead of failing the unit.
    auto emit = [&] { rows.push_back({addr, file < files.size() ? files[file] : std::string(), uint32_t(line)}); };
    auto reset = [&] {
        addr = 0;
        file = 1;
        line = 1;
    };
    while (u.ok && u.p < u.end) {
        const unsigned op = u.u8();
        if (op >= opcode_base) {  // special: advance both, then a row
            // One opcode holds both steps. With opcode_base 13, line_base -5, line_range 14 and
            // min_inst 4, op 75 gives adjusted 62: address += 4 * 4 = 16, line += -5 + 6 = 1.
            const unsigned adjusted = op - opcode_base;
            addr += (adjusted / line_range) * min_inst;
            line += uint64_t(int64_t(line_base + int(adjusted % line_range)));  // wraps, never UB
            emit();
            continue;
        }
        switch (op) {
            case 0: {  // extended
                const uint64_t len = u.uleb();
                if (!u.ok || len == 0 || len > uint64_t(u.end - u.p)) return false;
                // The stated length fixes where the next opcode starts, so unknown extended
                // opcodes are skipped and a partly read operand does no harm.
                const uint8_t* next = u.p + len;
                const unsigned sub = u.u8();
                if (sub == 1) {  // end_sequence
                    emit();
                    reset();
                } else if (sub == 2) {  // set_address
                    // len counts the sub-opcode, so len 5 means a four-byte address. Of a longer
                    // one, up to eight bytes are read and the low 32 bits kept.
                    addr = uint32_t(u.fixed(unsigned(len - 1) > 8 ? 8 : unsigned(len - 1)));
                }
                u.p = next;
                break;
            }
            case 1: emit(); break;  // copy
            case 2: addr += uint32_t(u.uleb() * min_inst); break;  // advance_pc
            // A negative step is added as its unsigned equivalent and wraps to a subtraction.
            case 3: line += uint64_t(u.sleb()); break;  // advance_line
            case 4: file = u.uleb(); break;  // set_file
            // The address step of special opcode 255 without its line step or row: with the
            // numbers above, 242 / 14 = 17, times 4 is 68.
            case 8: addr += ((255 - opcode_base) / line_range) * min_inst; break;  // const_add_pc
            case 9: addr += uint32_t(u.fixed(2)); break;  // fixed_advance_pc
            default:  // operands we do not need
                // The header gives the operand count of each standard opcode, so even unknown ones
                // can be stepped over. op is below opcode_base here, which keeps the index in
                // range.
                for (unsigned i = 0; i < lengths[op]; ++i) u.uleb();
                break;
        }
    }
    return u.ok;
}

std::string section(Elf* elf, size_t shstrndx, const char* wanted) {
    for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn; scn = elf_nextscn(elf, scn)) {
        GElf_Shdr sh;
        if (!gelf_getshdr(scn, &sh)) continue;
        const char* name = elf_strptr(elf, shstrndx, sh.sh_name);
        if (!name || std::strcmp(name, wanted) != 0 || sh.sh_type == SHT_NOBITS) continue;
        Elf_Data* data = elf_getdata(scn, nullptr);
        if (!data || !data->d_buf) return {};
        // Copied with its explicit size, so embedded zeros survive and the string outlives the ELF
        // handle.
        return std::string(static_cast<const char*>(data->d_buf), data->d_size);
    }
    return {};
}

}  // namespace

std::vector<LineRow> parse_line_table(const std::string& debug_line, const std::string& line_str,
                                      const std::string& str) {
    std::vector<LineRow> rows;
    const auto* base = reinterpret_cast<const uint8_t*>(debug_line.data());
    Reader all{base, base + debug_line.size()};
    while (all.ok && all.p < all.end)
        if (!parse_unit(all, line_str, str, rows)) break;
    // Units and sequences need not come in address order. The stable sort keeps rows with equal
    // addresses in the order the program emitted them.
    std::stable_sort(rows.begin(), rows.end(), [](const LineRow& a, const LineRow& b) { return a.addr < b.addr; });
    return rows;
}

std::vector<LineRow> read_line_table(const std::string& elf_path) {
    // libelf requires this version call before elf_begin.
    if (elf_version(EV_CURRENT) == EV_NONE) return {};
    int fd = open(elf_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::vector<LineRow> rows;
    if (Elf* elf = elf_begin(fd, ELF_C_READ, nullptr)) {
        size_t shstrndx = 0;
        if (elf_getshdrstrndx(elf, &shstrndx) == 0)
            rows = parse_line_table(section(elf, shstrndx, ".debug_line"), section(elf, shstrndx, ".debug_line_str"),
                                    section(elf, shstrndx, ".debug_str"));
        // The handle is released before its descriptor is closed; rows own their strings and stay
        // valid.
        elf_end(elf);
    }
    close(fd);
    return rows;
}

}  // namespace boardsim

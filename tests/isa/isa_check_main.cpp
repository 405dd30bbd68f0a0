// isa_check: disassembles firmware images with the cross objdump and fails
// on anything the board's R3000 cannot run (see isa_checker.h), and on an
// ELF header that does not describe a MIPS I soft-float image entered at
// 0x40000000 (see image_header.h).
//
// usage: isa_check [--objdump PATH] [--readelf PATH] IMAGE.elf...
// Prints IMAGE:ADDRESS: <symbol> instruction: problem for each finding and
// IMAGE: header: problem for the header.
// Exit status: 0 clean, 1 findings (or no instructions found), 2 tool error.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "image_header.h"
#include "isa_checker.h"
#include "objdump_listing.h"

#ifndef ISA_CHECK_OBJDUMP
#define ISA_CHECK_OBJDUMP "mips-linux-gnu-objdump"
#endif
#ifndef ISA_CHECK_READELF
#define ISA_CHECK_READELF "mips-linux-gnu-readelf"
#endif

namespace {

std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs `tool options image`; its output (stdout and stderr) goes to `out`.
bool run_tool(const std::string& tool, const char* options, const std::string& image, std::string& out) {
    const std::string command = shell_quote(tool) + " " + options + " " + shell_quote(image) + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    return pclose(pipe) == 0;
}

// -z keeps runs of zero words in the listing; no-aliases gives one spelling
// per encoding. The checker decides from the encoding, the text is for people.
constexpr const char* kObjdumpOptions = "-d -z -M no-aliases";
constexpr const char* kReadelfOptions = "-h -A";

}  // namespace

int main(int argc, char** argv) {
    std::string objdump = ISA_CHECK_OBJDUMP;
    std::string readelf = ISA_CHECK_READELF;
    std::vector<std::string> images;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--objdump" && i + 1 < argc) {
            objdump = argv[++i];
        } else if (arg == "--readelf" && i + 1 < argc) {
            readelf = argv[++i];
        } else {
            images.push_back(arg);
        }
    }
    if (images.empty()) {
        std::cerr << "usage: isa_check [--objdump PATH] [--readelf PATH] IMAGE.elf...\n";
        return 2;
    }

    int status = 0;
    for (const std::string& image : images) {
        std::string header;
        if (!run_tool(readelf, kReadelfOptions, image, header)) {
            std::cerr << image << ": " << readelf << " failed:\n" << header;
            return 2;
        }
        for (const auto& problem : boardsim::isa::check_image_header(header)) {
            std::cout << image << ": header: " << problem << "\n";
            status = 1;
        }

        std::string text;
        if (!run_tool(objdump, kObjdumpOptions, image, text)) {
            std::cerr << image << ": " << objdump << " failed:\n" << text;
            return 2;
        }
        const auto listing = boardsim::isa::parse_objdump_listing(text);
        if (listing.empty()) {
            std::cerr << image << ": no instructions in the disassembly\n";
            status = 1;
            continue;
        }
        const auto findings = boardsim::isa::check_listing(listing);
        for (const auto& f : findings) {
            char address[16];
            std::snprintf(address, sizeof address, "0x%08x", f.address);
            std::cout << image << ":" << address << ": " << f.insn << ": " << f.problem << "\n";
        }
        std::cout << image << ": " << listing.size() << " instructions, " << findings.size() << " findings\n";
        if (!findings.empty()) status = 1;
    }
    return status;
}

#include "peers.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "test_program.h"

namespace boardsim::diff {
namespace {

// Far more than a batch needs: a program that runs away hits it.
constexpr Cycle kRunLimit = 50'000'000;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs a shell command; stdout and stderr go to files next to `stem`.
void run_command(const std::string& command, const std::string& stem) {
    std::string full = command + " >" + stem + ".out 2>" + stem + ".err";
    int status = std::system(full.c_str());
    if (status != 0)
        throw std::runtime_error("`" + command + "` failed (status " + std::to_string(status) + "):\n" +
                                 read_file(stem + ".err"));
}

}  // namespace

Peers::Peers() {
    // Under the build tree, not loose in the system's temporary folder.
    std::filesystem::create_directories(DIFF_SCRATCH_DIR);
    std::string pattern = (std::filesystem::path(DIFF_SCRATCH_DIR) / "boardsim-diff-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder from " + pattern);
    folder_ = pattern;
}

Peers::~Peers() {
    if (!keep_) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

std::string Peers::build(const std::string& source, const std::string& name) {
    std::string stem = folder_ + "/" + name;
    std::ofstream(stem + ".S") << source;
    // --fatal-warnings: a macro expansion or a hazard warning would make the
    // program something other than what was generated.
    run_command(std::string(MIPS_AS) + " -march=mips1 -mabi=32 -EB -mno-shared --fatal-warnings -o " + stem + ".o " +
                    stem + ".S",
                stem + ".as");
    run_command(std::string(MIPS_LD) + " -EB -static -T " + DIFF_LINKER_SCRIPT + " -o " + stem + ".elf " + stem + ".o",
                stem + ".ld");
    return stem + ".elf";
}

std::vector<uint8_t> Peers::run_qemu(const std::string& elf, size_t bytes) {
    std::string stem = elf + ".qemu";
    run_command(std::string(QEMU_MIPS) + " " + elf, stem);
    std::string out = read_file(stem + ".out");
    if (out.size() != bytes)
        throw std::runtime_error("qemu-mips wrote " + std::to_string(out.size()) + " bytes, not " +
                                 std::to_string(bytes));
    return {out.begin(), out.end()};
}

std::vector<uint8_t> Peers::run_ours(const std::string& elf, size_t bytes, const std::function<void(Harness&)>& patch) {
    // Hazard checking on: the generator promises sequences without hazards,
    // and the checker holds it to that.
    Harness harness;
    harness.load_elf(elf);
    if (patch) patch(harness);
    RunResult result = harness.run_to_symbol(kReportSymbol, kRunLimit);
    if (!result) {
        // The usual cause is an exception the sequence should not raise.
        Cpu& cpu = harness.cpu();
        std::ostringstream why;
        why << "our board did not reach the report: " << result.describe() << std::hex << "; last exception: Cause 0x"
            << cpu.cp0(13) << " EPC 0x" << cpu.cp0(14) << " BadVAddr 0x" << cpu.cp0(8);
        throw std::runtime_error(why.str());
    }
    return harness.read_bytes(harness.address_of(kResultsSymbol), bytes);
}

}  // namespace boardsim::diff

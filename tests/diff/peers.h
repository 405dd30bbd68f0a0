// Building a test program with the cross assembler and linker, and running
// it in both machines: Debian's qemu-mips and our board (through the harness).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "harness/harness.h"

namespace boardsim::diff {

class Peers {
public:
    // Files go to a fresh folder under the system's temporary directory;
    // it is removed again unless keep() was called.
    Peers();
    ~Peers();
    Peers(const Peers&) = delete;
    Peers& operator=(const Peers&) = delete;

    // Assembles and links `source` as NAME.elf (test_program.ld); throws
    // std::runtime_error with the tools' messages on failure.
    std::string build(const std::string& source, const std::string& name);

    // The program's results: `bytes` bytes, as qemu-mips wrote them to stdout
    // or as our board left them in RAM when it reached the report code.
    // Throws std::runtime_error if the run does not get there. `patch`, if
    // given, sees our board after loading and before running.
    std::vector<uint8_t> run_qemu(const std::string& elf, size_t bytes);
    std::vector<uint8_t> run_ours(const std::string& elf, size_t bytes,
                                  const std::function<void(Harness&)>& patch = {});

    void keep() { keep_ = true; }
    const std::string& folder() const { return folder_; }

private:
    std::string folder_;
    bool keep_ = false;
};

}  // namespace boardsim::diff

// Runs one benchmark image on our board and reports what the comparison
// needs: the console output, the instructions retired and the host time the
// run took. The hazard checker is off, as it is for a user's run, unless
// --hazards asks for it as the tests run it (any hazard stops the run);
// --no-jit runs every instruction in the interpreter.
//
//   bench_runner [--hazards] [--no-jit] IMAGE.elf
//
// Output: the image's console text, then the lines
//   instructions N
//   seconds S
//   translated N in B blocks
//   ac97 words W underruns U     (when the AC'97 output stream ran)
// Exit status 0 only if the image halted at bench_halt.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>

#include "harness/harness.h"

namespace {

// Generous: the kernel needs about 1.0e9 cycles plus its console time.
constexpr boardsim::Cycle kRunLimit = 20'000'000'000ull;

int run_image(const char* path, boardsim::HazardMode hazards, bool interpret_only) {
    boardsim::BoardConfig config;
    config.hazards = hazards;
    config.interpret_only = interpret_only;
    boardsim::Harness harness(config);
    harness.load_elf(path);

    // The image ends in a jump to itself with interrupts off, which the CPU
    // recognises as a halt; no breakpoint is needed, so none is checked on
    // every instruction.
    const uint32_t halt = harness.address_of("bench_halt");
    auto start = std::chrono::steady_clock::now();
    boardsim::RunResult result = harness.run_to_halt(kRunLimit);
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

    std::fputs(harness.output(0).c_str(), stdout);
    std::printf("instructions %llu\nseconds %.6f\n", static_cast<unsigned long long>(result.instructions),
                elapsed.count());
    std::printf("translated %llu in %llu blocks\n", static_cast<unsigned long long>(harness.cpu().jit_instructions()),
                static_cast<unsigned long long>(harness.cpu().jit_blocks()));
    const boardsim::Ac97Stats& audio = harness.ac97_stats();
    if (audio.output.irq_raised)
        std::printf("ac97 words %llu underruns %llu\n", static_cast<unsigned long long>(audio.output.irq_served),
                    static_cast<unsigned long long>(audio.output.underruns));
    if (!result || result.pc != halt) {
        std::fprintf(stderr, "bench_runner: %s did not halt at bench_halt: %s\n", path, result.describe().c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool hazards = false, interpret_only = false;
    int i = 1;
    for (; i < argc - 1; ++i) {
        if (std::strcmp(argv[i], "--hazards") == 0)
            hazards = true;
        else if (std::strcmp(argv[i], "--no-jit") == 0)
            interpret_only = true;
        else
            break;
    }
    if (i != argc - 1) {
        std::fprintf(stderr, "usage: %s [--hazards] [--no-jit] IMAGE.elf\n", argv[0]);
        return 2;
    }
    try {
        return run_image(argv[i], hazards ? boardsim::HazardMode::Error : boardsim::HazardMode::Off, interpret_only);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_runner: %s\n", e.what());
        return 1;
    }
}

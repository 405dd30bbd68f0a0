// The libsys test image booted in the emulator up to libsys_test_idle, from
// where a test calls library functions by symbol.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "support/image_fixture.h"

namespace boardsim::libsys_test {

constexpr uint32_t kStatusIEc = 0x1, kStatusKUc = 0x2;

inline std::string hex8(uint32_t v) {
    char b[9];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

class LibsysImage : public test::ImageFixture {
protected:
    // Another image on the same library gives its own image and the idle
    // loop its main ends in.
    explicit LibsysImage(const BoardConfig& config = test::checked_config(), const char* image = LIBSYS_TEST_IMAGE,
                         const char* idle_symbol = "libsys_test_idle")
        : ImageFixture(image, idle_symbol, config) {}

    // Enters fn with the given arguments and stack pointer, returning to the
    // idle loop, and runs until the pc reaches `stop` (a symbol).
    RunResult enter(const char* fn, std::vector<uint32_t> args, uint32_t sp, const char* stop) {
        for (size_t i = 0; i < args.size(); ++i) h.set_reg(4 + static_cast<unsigned>(i), args[i]);
        h.set_reg(29, sp);
        h.set_reg(31, sym(idle_symbol().c_str()));
        h.cpu().set_pc(sym(fn));
        return h.run_to_symbol(stop);
    }

    // Calls fn with any number of word arguments (o32: the fifth and later
    // on the stack above the argument save area) from a fresh stack, back
    // to the idle loop; returns v0.
    uint32_t call_with_stack_args(const char* fn, std::vector<uint32_t> args, uint32_t sp = 0x7FFF0000u) {
        for (size_t i = 4; i < args.size(); ++i) h.write_word(sp + 16 + 4 * static_cast<uint32_t>(i - 4), args[i]);
        args.resize(std::min<size_t>(args.size(), 4));
        RunResult r = enter(fn, args, sp, idle_symbol().c_str());
        EXPECT_TRUE(r) << fn << ": " << r.describe();
        return h.reg(2);
    }

    // A zero-terminated string in the image's scratch buffer.
    uint32_t scratch_string(const std::string& s) {
        uint32_t at = sym("g_scratch");
        h.write_bytes(at, s.c_str(), s.size() + 1);
        return at;
    }
};

}  // namespace boardsim::libsys_test

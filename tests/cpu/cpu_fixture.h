// A bare CPU on a bus, as the board wires it, with helpers to place small
// programs in RAM and run them to their end.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bus/bus.h"
#include "core/irq_lines.h"
#include "core/scheduler.h"
#include "cpu/cpu.h"
#include "support/mips_encode.h"

namespace boardsim {

class CpuFixture : public ::testing::Test {
protected:
    static constexpr uint32_t kCode = 0x40001000u;
    static constexpr uint32_t kData = 0x40008000u;

    Scheduler sched;
    IrqLines irq;
    Bus bus{sched};
    Cpu cpu{bus, sched, irq};

    void place(uint32_t addr, const std::vector<uint32_t>& words) {
        for (size_t i = 0; i < words.size(); ++i) bus.poke_word(addr + uint32_t(4 * i), words[i]);
    }

    // The program at kCode, then `b .; nop`; an exception handler at the
    // vector that spins the same way, so a run ends Halted in one of the two.
    void load_program(const std::vector<uint32_t>& code) {
        place(kExceptionVector, {enc::self_loop(), enc::nop()});
        std::vector<uint32_t> all = code;
        all.push_back(enc::self_loop());
        all.push_back(enc::nop());
        place(kCode, all);
        program_end_ = kCode + uint32_t(4 * code.size());
        cpu.reset(kCode);
    }

    // Runs as the board does: deliver due events, run to the next deadline.
    StopReason run(Cycle limit = 1'000'000) {
        for (;;) {
            sched.run_due();
            StopReason r = cpu.run(limit);
            if (r != StopReason::Deadline || sched.now() >= limit) return r;
        }
    }

    StopReason run_program(const std::vector<uint32_t>& code) {
        load_program(code);
        return run();
    }

    // The program ran through to its closing loop.
    void expect_completed() {
        EXPECT_EQ(cpu.pc(), program_end_);
        EXPECT_EQ(cpu.exceptions(kExcInt) + cpu.exceptions(kExcSys), 0u);
    }
    // It stopped in the exception handler with this cause.
    void expect_exception(uint32_t code) {
        EXPECT_EQ(cpu.pc(), kExceptionVector);
        EXPECT_EQ((cpu.cp0(13) >> 2) & 0x1F, code);
    }

    uint32_t program_end_ = 0;
};

}  // namespace boardsim

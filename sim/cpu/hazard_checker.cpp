// The hazard checker: a read of a register in its load delay slot, and a
// write of HI/LO within two instructions of an mfhi/mflo.
#include <string>

#include "core/hex.h"
#include "cpu/cpu_impl.h"
#include "cpu/reg_names.h"

namespace boardsim {

// True when the instruction must not run (Error mode).
bool Cpu::Impl::report_hazard(uint32_t at, std::string message) {
    last_hazard = Hazard{at, std::move(message)};
    if (hazard_handler) hazard_handler(last_hazard);
    if (stop_requested) run_limit = stop_at = 0;
    return hazard_mode == HazardMode::Error;
}

bool Cpu::Impl::check_hazard(const DecodedInsn& d, uint32_t at, uint32_t pending, const HazardState& hz) {
    if (pending != kSinkReg && ((d.reads >> pending) & 1u)) {
        // lwl/lwr of the same register merge into the load in flight.
        bool merge = hz.load_partial && (d.flags & kPartialLoad) && d.rt == pending && d.rs != pending;
        if (!merge) {
            std::string message =
                std::string("reads $") + gpr_name(pending) + " in the load delay slot of " + hex32(hz.load_pc);
            // A load from a device names the register it read.
            std::string device = hz.load_addr == kNoPc ? std::string() : bus.describe(hz.load_addr);
            if (!device.empty()) message += " (a load from " + device + ")";
            if (report_hazard(at, std::move(message))) return true;
        }
    }
    if ((d.flags & kWritesHiLo) && hz.since_hilo_read < 2)
        return report_hazard(at, "writes HI/LO within two instructions of the mfhi/mflo at " + hex32(hz.hilo_read_pc));
    return false;
}

}  // namespace boardsim

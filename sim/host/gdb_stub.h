// The debugger's commands on the board: the GDB remote protocol's packets
// (their payloads, already unframed by gdb_packet.h) turned into register,
// memory, breakpoint and watchpoint operations. It never runs the CPU: a
// packet that resumes the target answers with an action, which the server
// (gdb_server.h) carries out. So every packet can be fed to it from a test or
// a fuzzer without a socket or a running board.
//
// Registers in GDB's MIPS numbering (also the target description it sends):
// 0..31 the general registers, 32 Status, 33 LO, 34 HI, 35 BadVAddr,
// 36 Cause, 37 pc, 38..71 the floating-point block (f0..f31, fcsr, fir),
// which the board has no unit for: reported unavailable, writes refused;
// then 72 EPC and 73 PRId. Values travel in the target's byte order (big).
//
// Memory: RAM is read and written as the host sees it. A device window is
// read only where the device offers a read without effect (Device::peek:
// the LED word, clock, interval timer and display); elsewhere (UART and PS/2
// data pop a FIFO, their status counts polls) the read is an error. A read
// of part of a device register looks at the whole word. Writes to a device
// are whole words, made as the CPU would make them.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "board/board.h"

namespace boardsim::gdb {

// The signal numbers of the remote protocol.
enum Signal : int { kSigInt = 2, kSigIll = 4, kSigTrap = 5, kSigFpe = 8, kSigBus = 10, kSigSegv = 11 };

// The exceptions that stop the target under a debugger (right after they
// are taken: pc at the vector, EPC at the instruction), and their signals.
// Interrupts and system calls do not stop it.
uint32_t exception_stop_mask();
int signal_for_exception(uint32_t code);

// The XML target description: GDB's MIPS cpu and cp0 features (the cp0 one
// also naming EPC and PRId) and the fpu feature, which GDB's MIPS support
// will not do without; the board has no FPU, so those registers always
// read as unavailable.
std::string_view target_description();

class GdbStub {
public:
    explicit GdbStub(Board& board);
    ~GdbStub();  // takes its breakpoints and watch off the CPU
    GdbStub(const GdbStub&) = delete;
    GdbStub& operator=(const GdbStub&) = delete;

    enum class Action { Reply, Continue, Step, Kill, Detach, Ignore };
    struct Result {
        Action action = Action::Reply;
        std::string reply;  // the payload to send (Reply, Detach; Kill when not empty)
    };
    Result handle(std::string_view packet);

    // The debugger asked for no acknowledgements (QStartNoAckMode).
    bool no_ack() const { return no_ack_; }

    // Why the target last stopped, for '?' and the stop reply.
    void stopped_by_signal(int signal);
    std::string stop_reply() const;
    // Before the target runs again: installs the access watch when
    // watchpoints are set (and drops it when none are), and lets the access
    // a watchpoint stopped at go by once.
    void prepare_resume();
    // Takes every breakpoint and watchpoint off (detach, a lost connection).
    void clear_points();

    // Visible for the tests.
    size_t watchpoint_count() const { return watches_.size(); }
    size_t breakpoint_count() const { return breakpoints_.size(); }

private:
    struct Watch {
        uint32_t addr;
        uint32_t len;
        int type;  // 2 write, 3 read, 4 access
    };
    void stopped_by_watch(const Watch& w, const MemoryAccess& access);
    std::string read_registers() const;
    bool write_registers(std::string_view hex);
    bool read_register(unsigned n, uint32_t& v) const;
    bool write_register(unsigned n, uint32_t v);
    std::string read_memory(std::string_view args);
    std::string write_memory(std::string_view args, bool binary);
    std::string read_byte_range(uint32_t addr, uint32_t len, bool& ok);
    bool write_bytes(uint32_t addr, std::string_view bytes);
    std::string points(std::string_view packet, bool insert);
    std::string features(std::string_view args) const;
    Result resume(std::string_view packet);
    Result vcont(std::string_view actions);
    bool watch_hit(const MemoryAccess& m);

    Board& board_;
    bool no_ack_ = false;
    std::map<uint32_t, unsigned> breakpoints_;  // address -> how many of Z0/Z1 placed it
    std::vector<Watch> watches_;
    bool watch_installed_ = false;
    // The stop: a signal, or a watchpoint (kind and the address in range).
    int stop_signal_ = kSigTrap;
    int stop_watch_type_ = 0;
    uint32_t stop_watch_addr_ = 0;
    uint32_t stop_pc_ = 0;
    bool skip_armed_ = false;  // let the access at stop_pc_ go by once
};

}  // namespace boardsim::gdb

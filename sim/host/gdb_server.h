// The debugger's connection: a TCP port on 127.0.0.1 that one GDB at a time
// attaches to, and the control of the run on its behalf. As a port of the
// host loop it looks between slices for a debugger and a Ctrl-C (poll()) and
// takes every stop the debugger should see (take_stop()). While the target is
// stopped, the server answers the debugger's packets itself and steps the
// CPU when asked; a continue returns to the run loop.
//
// Under a debugger: a breakpoint, watchpoint or single step stops with
// SIGTRAP, Ctrl-C with SIGINT, an exception (see gdb_stub.h) with its signal
// right after it is taken; a hazard in error mode stops with SIGTRAP and the
// checker's message shown in the debugger, and continuing runs that
// instruction. When the run ends (halt, limit), the debugger is told the
// target exited. A step over a branch also runs its delay slot. Detaching,
// or losing the connection, takes the breakpoints off and runs on.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "board/board.h"
#include "host/gdb_packet.h"
#include "host/gdb_stub.h"
#include "host/runner.h"

namespace boardsim {

class ElfImage;

class GdbServer : public HostPort {
public:
    // Listens on 127.0.0.1:port (0: a free port, see port()). nullptr, with
    // the reason in `error`, when the port cannot be had.
    static std::unique_ptr<GdbServer> listen(Board& board, uint16_t port, std::string& error);
    ~GdbServer();  // tells an attached debugger the target exited
    GdbServer(const GdbServer&) = delete;
    GdbServer& operator=(const GdbServer&) = delete;

    uint16_t port() const { return port_; }
    void set_image(const ElfImage* image) { image_ = image; }

    enum class Next { Run, Quit };
    // Between slices. With `wait`, blocks until a debugger attaches (the
    // target stands still meanwhile). Accepts a debugger, notices a Ctrl-C;
    // when the target stops, serves the debugger until it resumes. Quit:
    // the debugger killed the target.
    Next poll(bool wait);
    // The run stopped for `reason`. True when the debugger takes the stop
    // (it was served until it resumed; `next` says how to go on); false
    // when no debugger is attached or the stop is not one it sees.
    bool take_stop(StopReason reason, Next& next);
    bool attached() const { return conn_ >= 0; }

    // Blocks until a debugger attaches, before the run starts (the terminal
    // still as the user has it, so Ctrl-C ends the wait); the first slice
    // then serves it with the target standing at its first instruction.
    void wait_for_debugger() { accept_debugger(true); }
    // As a port of the host loop: poll() before each slice; a kill ends the run.
    void before_slice() override;
    bool quit_requested() const override { return killed_; }
    bool take_stop(StopReason reason) override;

private:
    GdbServer(Board& board, int listen_fd, uint16_t port);
    bool accept_debugger(bool block);
    void drop_connection();
    bool read_events(int timeout_ms);  // false: the connection is gone
    void send(const std::string& payload);
    void send_console(const std::string& text);
    Next serve();  // the target is stopped: answer packets until it resumes
    StopReason step();
    void report(StopReason reason);

    Board& board_;
    const ElfImage* image_ = nullptr;
    int listen_fd_;
    int conn_ = -1;
    uint16_t port_;
    gdb::PacketReader reader_;
    std::deque<gdb::PacketEvent> events_;
    std::unique_ptr<gdb::GdbStub> stub_;
    std::string last_sent_;
    bool attach_pending_ = false;  // attached, not yet served
    bool killed_ = false;
    bool hazard_stop_ = false;  // the last stop was the checker's: the next resume runs that instruction
};

}  // namespace boardsim

/*
 * Lets a debugger control the board's run over a loopback TCP connection. Between slices poll()
 * accepts a connection or finds an interrupt, and take_stop() receives the stops of the run loop;
 * both end up in serve(), which answers packets until the target resumes, is killed or loses its
 * debugger. Bytes pass through reader_ into events_, packets go to the stub, and the action it
 * returns decides what happens next. The stub lives exactly as long as the connection, so code
 * that drops the connection must return without touching it again.
 */
#include "host/gdb_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cpu/cop0.h"
#include "host/elf_image.h"

namespace boardsim {

namespace {

// A branch or jump: the instruction after it runs in its delay slot.
bool is_branch(uint32_t word) {
    // The top six bits select the form. For example 0x03e00008 has opcode 0 and low bits 0x08, so
    // it is a jr.
    const uint32_t op = word >> 26;
    if (op == 0) return (word & 0x3Fu) == 0x08 || (word & 0x3Fu) == 0x09;  // jr, jalr
    if (op == 1) {
        const uint32_t rt = (word >> 16) & 0x1Fu;
        return rt == 0x00 || rt == 0x01 || rt == 0x10 || rt == 0x11;  // bltz, bgez, bltzal, bgezal
    }
    return op >= 2 && op <= 7;  // j, jal, beq, bne, blez, bgtz
}

const char* exception_name(uint32_t code) {
    switch (code) {
        case kExcAdEL: return "address error on a load or fetch (AdEL)";
        case kExcAdES: return "address error on a store (AdES)";
        case kExcIBE: return "bus error on a fetch (IBE)";
        case kExcDBE: return "bus error on a load or store (DBE)";
        case kExcBp: return "break instruction (Bp)";
        case kExcRI: return "reserved instruction (RI)";
        case kExcCpU: return "coprocessor unusable (CpU)";
        case kExcOv: return "arithmetic overflow (Ov)";
        default: return "exception";
    }
}

}  // namespace

std::unique_ptr<GdbServer> GdbServer::listen(Board& board, uint16_t port, std::string& error) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("cannot open a socket: ") + std::strerror(errno);
        return nullptr;
    }
    int one = 1;
    // Lets a new run bind the port while connections of an earlier one still linger in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // this machine only
    socklen_t len = sizeof a;
    // getsockname() writes the bound address back into `a`, which is how port 0 becomes the number
    // the system chose.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        // The message is built before the close, which could overwrite errno.
        error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<GdbServer>(new GdbServer(board, fd, ntohs(a.sin_port)));
}

GdbServer::GdbServer(Board& board, int listen_fd, uint16_t port) : board_(board), listen_fd_(listen_fd), port_(port) {}

// The exit reply must precede the drop, because send() does nothing without a connection. After a
// kill or detach there is none, and nothing is sent.
GdbServer::~GdbServer() {
    if (attached()) send("W00");  // the run is over
    drop_connection();
    ::close(listen_fd_);
}

// Call it only with no debugger attached, since conn_ is overwritten. A signal can end even the
// blocking wait with false.
bool GdbServer::accept_debugger(bool block) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, block ? -1 : 0) <= 0) return false;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return false;
    int one = 1;
    // Packets are small and each waits for an answer, so they must not be held back to be merged.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    conn_ = fd;
    attach_pending_ = true;
    // A new debugger starts clean: half a packet, queued events or a resendable reply from the
    // previous one must not reach it.
    reader_ = gdb::PacketReader{};
    events_.clear();
    last_sent_.clear();
    hazard_stop_ = false;
    stub_ = std::make_unique<gdb::GdbStub>(board_);
    board_.cpu().set_exception_stops(gdb::exception_stop_mask());
    std::fprintf(stderr, "boardsim: debugger attached\n");
    return true;
}

// Harmless when nothing is attached. The stub goes first, so its breakpoints are off before the
// target runs on.
void GdbServer::drop_connection() {
    if (conn_ < 0) return;
    stub_.reset();  // its breakpoints and watch come off
    board_.cpu().set_exception_stops(0);
    ::close(conn_);
    conn_ = -1;
    attach_pending_ = false;
    hazard_stop_ = false;
}

// A timeout of 0 only looks, -1 waits. True means the connection still stands, not that an event
// came: a timeout, a signal or part of a packet also give true.
bool GdbServer::read_events(int timeout_ms) {
    pollfd p{conn_, POLLIN, 0};
    int ready = ::poll(&p, 1, timeout_ms);
    if (ready < 0) return errno == EINTR;
    if (ready == 0) return true;
    char buf[4096];
    ssize_t n = ::recv(conn_, buf, sizeof buf, 0);
    // Readable with zero bytes means the peer has closed.
    if (n == 0) return false;
    if (n < 0) return errno == EINTR || errno == EAGAIN;
    std::vector<gdb::PacketEvent> got;
    reader_.feed(std::string_view(buf, size_t(n)), got);
    for (auto& e : got) events_.push_back(std::move(e));
    return true;
}

void GdbServer::send(const std::string& payload) {
    if (conn_ < 0) return;
    // The framed text is kept so that serve() can repeat it on a Nack.
    last_sent_ = gdb::frame(payload);
    const char* p = last_sent_.data();
    size_t left = last_sent_.size();
    while (left > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the process. A send may take only part, hence the loop.
        ssize_t n = ::send(conn_, p, left, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the read side notices the loss
        p += n;
        left -= size_t(n);
    }
}

// An 'O' packet carries its text in hex: "hi" goes out as "O6869".
void GdbServer::send_console(const std::string& text) { send("O" + gdb::to_hex(text)); }

GdbServer::Next GdbServer::poll(bool wait) {
    if (!attached()) accept_debugger(wait);
    // Set by accept_debugger(), perhaps just above or earlier in wait_for_debugger(). No stop
    // reply is sent, as the debugger has not resumed anything yet.
    if (attach_pending_) {
        attach_pending_ = false;
        stub_->stopped_by_signal(gdb::kSigTrap);
        return serve();  // the debugger asks why with '?'
    }
    if (!attached()) return Next::Run;
    if (!read_events(0)) {
        std::fprintf(stderr, "boardsim: debugger connection lost; running on\n");
        drop_connection();
        return Next::Run;
    }
    // Only the interrupt is taken out; packets queued around it stay in order for serve(). The
    // erase invalidates the iterator, so the loop must be left here.
    for (auto it = events_.begin(); it != events_.end(); ++it) {
        if (it->kind != gdb::PacketEvent::Kind::Interrupt) continue;
        events_.erase(it);
        stub_->stopped_by_signal(gdb::kSigInt);
        send(stub_->stop_reply());
        return serve();
    }
    return Next::Run;
}

void GdbServer::before_slice() {
    if (poll(false) == Next::Quit) killed_ = true;
}

// True even after a kill, since the stop was served; the kill itself reaches the run loop through
// quit_requested().
bool GdbServer::take_stop(StopReason reason) {
    Next next = Next::Run;
    if (!take_stop(reason, next)) return false;
    if (next == Next::Quit) killed_ = true;
    return true;
}

bool GdbServer::take_stop(StopReason reason, Next& next) {
    if (!attached() || reason == StopReason::Deadline || reason == StopReason::Halted) return false;
    report(reason);
    next = serve();
    return true;
}

// Console text goes out before the stop reply, while the debugger still waits for the target. The
// signal must be noted in the stub before stop_reply() is built from it.
void GdbServer::report(StopReason reason) {
    Cpu& cpu = board_.cpu();
    auto where = [&](uint32_t pc) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%08x", pc);
        std::string s = buf;
        std::string sym = image_ ? image_->describe_address(pc) : std::string();
        if (!sym.empty()) s += " <" + sym + ">";
        return s;
    };
    switch (reason) {
        case StopReason::Watchpoint: break;  // the stub has noted which
        case StopReason::Exception: {
            uint32_t code = cpu.stopped_exception();
            char buf[64];
            // Formatted for any exception but shown only for codes up to kExcAdES: bus errors,
            // breaks and the like leave no address there.
            std::snprintf(buf, sizeof buf, ", BadVAddr 0x%08x", cpu.cp0(Cop0::kBadVAddr));
            send_console(std::string("boardsim: ") + exception_name(code) + " at " + where(cpu.cp0(Cop0::kEpc)) +
                         (code <= kExcAdES ? buf : "") + "\n");
            stub_->stopped_by_signal(gdb::signal_for_exception(code));
            break;
        }
        case StopReason::Hazard:
            send_console("boardsim: hazard at " + where(cpu.last_hazard().pc) + ": " + cpu.last_hazard().message +
                         "\n");
            // Makes the next step() run this instruction in Warn mode, so that resuming does not
            // stop at it again.
            hazard_stop_ = true;
            stub_->stopped_by_signal(gdb::kSigTrap);
            break;
        case StopReason::Stopped: stub_->stopped_by_signal(gdb::kSigInt); break;
        default: stub_->stopped_by_signal(gdb::kSigTrap); break;
    }
    send(stub_->stop_reply());
}

// One instruction, with the device events due delivered first, as the run
// loop would. After a hazard stop the checker lets that instruction run.
StopReason GdbServer::step() {
    Cpu& cpu = board_.cpu();
    auto one = [&] {
        board_.scheduler().run_due();
        if (!hazard_stop_) return cpu.step();
        // Cleared before the step, so only this one instruction is let through; a delay slot
        // stepped after it meets the checker in its usual mode.
        hazard_stop_ = false;
        HazardMode mode = cpu.hazard_mode();
        cpu.set_hazard_mode(HazardMode::Warn);
        StopReason r = cpu.step();
        cpu.set_hazard_mode(mode);
        return r;
    };
    // Both are read before the step, which moves the pc.
    const uint32_t pc = cpu.pc();
    const bool branch = is_branch(board_.bus().peek_word(pc));
    StopReason r = one();
    // Deadline here means the step ended with nothing to report. For a branch at 0x100 the pc is
    // then 0x104, and the second step leaves it at the target or at 0x108. If the branch itself
    // stopped, its delay slot is not run.
    if (r == StopReason::Deadline && branch && cpu.pc() == pc + 4) r = one();  // its delay slot
    return r;
}

GdbServer::Next GdbServer::serve() {
    using Kind = gdb::PacketEvent::Kind;
    for (;;) {
        while (events_.empty()) {
            if (!read_events(-1)) {
                std::fprintf(stderr, "boardsim: debugger connection lost; running on\n");
                drop_connection();
                return Next::Run;
            }
        }
        gdb::PacketEvent e = std::move(events_.front());
        events_.pop_front();
        // Read before the packet is handled, so the one that turns acknowledgements off is itself
        // still acknowledged.
        const bool ack = !stub_->no_ack();
        switch (e.kind) {
            case Kind::Ack:
            case Kind::Interrupt: continue;  // already stopped
            case Kind::Nack:
                if (!last_sent_.empty()) ::send(conn_, last_sent_.data(), last_sent_.size(), MSG_NOSIGNAL);
                continue;
            case Kind::Corrupt:
                // '-' asks for the packet again; without acknowledgements it is dropped silently.
                if (ack) ::send(conn_, "-", 1, MSG_NOSIGNAL);
                continue;
            case Kind::TooLong:
                // Acknowledged because a repeat would be just as long; the error reply then
                // answers it.
                if (ack) ::send(conn_, "+", 1, MSG_NOSIGNAL);
                send("E01");
                continue;
            case Kind::Packet: break;
        }
        if (ack) ::send(conn_, "+", 1, MSG_NOSIGNAL);
        gdb::GdbStub::Result r = stub_->handle(e.payload);
        switch (r.action) {
            case gdb::GdbStub::Action::Reply: send(r.reply); break;
            case gdb::GdbStub::Action::Ignore: break;
            case gdb::GdbStub::Action::Continue:
                stub_->prepare_resume();
                // The stopped instruction is stepped here, with the checker relaxed, before the
                // run loop takes over. If that step stops for another reason, the debugger is told
                // and serve() stays in its loop.
                if (hazard_stop_) {
                    StopReason s = step();
                    if (s != StopReason::Deadline) {
                        if (s == StopReason::Halted) return Next::Run;  // the run loop reports it
                        report(s);
                        break;
                    }
                }
                return Next::Run;
            case gdb::GdbStub::Action::Step: {
                stub_->prepare_resume();
                StopReason s = step();
                if (s == StopReason::Halted) return Next::Run;  // the run loop meets the halt at once
                // A step that simply finished returns Deadline, which report() turns into SIGTRAP
                // by its default case.
                report(s);
                break;
            }
            case gdb::GdbStub::Action::Kill:
                if (!r.reply.empty()) send(r.reply);
                std::fprintf(stderr, "boardsim: killed by the debugger at cycle %llu\n",
                             static_cast<unsigned long long>(board_.now()));
                // With the connection gone, the destructor sends no exit reply on top of the kill.
                drop_connection();
                return Next::Quit;
            case gdb::GdbStub::Action::Detach:
                // Sent before the drop, which would leave no connection to answer on.
                send(r.reply);
                std::fprintf(stderr, "boardsim: debugger detached; running on\n");
                drop_connection();
                return Next::Run;
        }
    }
}

}  // namespace boardsim

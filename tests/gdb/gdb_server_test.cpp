// The server over a real socket, with a client thread speaking raw packets:
// what gdb-multiarch never does on its own in a batch run (a hazard stop, the
// s packet across a branch, Ctrl-C, no-ack mode, a lost connection).
#include "host/gdb_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <thread>

#include "host/gdb_packet.h"

namespace boardsim {
namespace {

// A debugger's end of the line: every wait is bounded by the receive timeout.
class Client {
public:
    explicit Client(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval tv{5, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Client() { ::close(fd_); }
    bool connected() const { return connected_; }
    void raw(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void send(const std::string& payload) { raw(gdb::frame(payload)); }
    // The next packet's payload (acks skipped); "<closed>" or "<timeout>".
    std::string receive() {
        for (;;) {
            if (!pending_.empty()) {
                std::string p = std::move(pending_.front());
                pending_.erase(pending_.begin());
                return p;
            }
            char buf[4096];
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n == 0) return "<closed>";
            if (n < 0) return "<timeout>";
            std::vector<gdb::PacketEvent> events;
            reader_.feed(std::string_view(buf, size_t(n)), events);
            for (auto& e : events)
                if (e.kind == gdb::PacketEvent::Kind::Packet) pending_.push_back(std::move(e.payload));
        }
    }
    std::string ask(const std::string& payload) {
        send(payload);
        return receive();
    }

private:
    int fd_;
    bool connected_ = false;
    gdb::PacketReader reader_;
    std::vector<std::string> pending_;
};

struct ServerTest : ::testing::Test {
    Board board;
    std::unique_ptr<GdbServer> server;

    void SetUp() override {
        std::string error;
        server = GdbServer::listen(board, 0, error);
        ASSERT_TRUE(server) << error;
        ASSERT_NE(server->port(), 0);
    }
    void load(std::initializer_list<uint32_t> words) {
        uint32_t at = Board::kEntry;
        for (uint32_t w : words) {
            board.bus().poke_word(at, w);
            at += 4;
        }
        board.reset();
    }
    // The run loop as the session has it, in slices, until the firmware
    // halts, the debugger kills it or a bound of board time passes.
    GdbServer::Next run(bool wait = true) {
        GdbServer::Next next = server->poll(wait);
        const Cycle bound = board.now() + 50'000'000;
        while (next == GdbServer::Next::Run && board.now() < bound) {
            StopReason r = board.run(board.now() + 10000);
            if (server->take_stop(r, next)) continue;
            if (r == StopReason::Halted) break;
            next = server->poll(false);
        }
        return next;
    }
};

std::string field(const std::string& stop, const std::string& reg) {
    size_t at = stop.find(reg + ":");
    return at == std::string::npos ? "" : stop.substr(at + reg.size() + 1, 8);
}

TEST_F(ServerTest, HazardStopsInTheDebuggerWithTheMessageAndContinuingRunsIt) {
    // lui t0; ori t0 (0x40001000); lw t1, 0(t0); addu t2, t1, t1 (reads t1 in
    // the load delay slot); b .; nop
    load({0x3C084000u, 0x35081000u, 0x8D090000u, 0x01295021u, 0x1000FFFFu, 0u});
    board.cpu().set_hazard_mode(HazardMode::Error);
    std::string hazard_note, stop, after, end;
    std::thread debugger([&] {
        Client c(server->port());
        ASSERT_TRUE(c.connected());
        EXPECT_EQ(c.ask("?").substr(0, 3), "T05");
        c.send("c");
        std::string o = c.receive();
        std::string text;
        gdb::from_hex(o.substr(1), text);
        hazard_note = o[0] + text;
        stop = c.receive();
        c.send("c");
        end = c.receive();
    });
    run();
    server.reset();  // the run is over: the debugger hears so
    debugger.join();
    EXPECT_EQ(hazard_note.substr(0, 1), "O");
    EXPECT_NE(hazard_note.find("boardsim: hazard at 0x4000000c: reads $t1 in the load delay slot of 0x40000008"),
              std::string::npos)
        << hazard_note;
    EXPECT_EQ(stop.substr(0, 3), "T05");
    EXPECT_EQ(field(stop, "25"), "4000000c");
    EXPECT_EQ(end, "W00");
    EXPECT_EQ(board.cpu().pc(), 0x40000010u);  // ran on past the hazard to the halt
}

TEST_F(ServerTest, StepPacketRunsABranchWithItsDelaySlot) {
    // beq zero, zero, +3 (to 0x40000010); addiu v0, zero, 7 (its slot);
    // addiu v0, v0, 1 (skipped); nop; b .; nop
    load({0x10000003u, 0x24020007u, 0x24420001u, 0u, 0x1000FFFFu, 0u});
    std::string stepped, v0;
    std::thread debugger([&] {
        Client c(server->port());
        ASSERT_TRUE(c.connected());
        EXPECT_EQ(c.ask("QStartNoAckMode"), "OK");
        stepped = c.ask("vCont;s:1");
        v0 = c.ask("p2");
        c.ask("k");
    });
    EXPECT_EQ(run(), GdbServer::Next::Quit);
    debugger.join();
    EXPECT_EQ(field(stepped, "25"), "40000010");
    EXPECT_EQ(v0, "00000007");
}

TEST_F(ServerTest, CtrlCStopsARunningTargetWithSigint) {
    // b . with addiu t3, t3, 1 in its slot: spins without end (not a halt).
    load({0x1000FFFFu, 0x256B0001u});
    std::string stop, detach;
    std::thread debugger([&] {
        Client c(server->port());
        ASSERT_TRUE(c.connected());
        c.send("c");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        c.raw("\x03");
        stop = c.receive();
        detach = c.ask("D");
    });
    run();  // detached: runs on to the bound
    debugger.join();
    EXPECT_EQ(stop.substr(0, 3), "T02");
    EXPECT_EQ(detach, "OK");
    EXPECT_FALSE(server->attached());
    EXPECT_GT(board.cpu().gpr(11), 1000u);
}

TEST_F(ServerTest, LostConnectionTakesTheBreakpointsOffAndRunsOn) {
    load({0x24020001u, 0x24420001u, 0x1000FFFFu, 0u});  // addiu v0; addiu v0; b .; nop
    std::thread debugger([&] {
        Client c(server->port());
        ASSERT_TRUE(c.connected());
        EXPECT_EQ(c.ask("Z0,40000004,4"), "OK");
        // A corrupt packet is refused with '-' and answered once resent.
        c.raw("$?#00");
        EXPECT_EQ(c.ask("?").substr(0, 3), "T05");
    });  // the client goes away while the target is stopped
    run();
    debugger.join();
    EXPECT_FALSE(server->attached());
    EXPECT_EQ(board.cpu().gpr(2), 2u);  // no breakpoint stopped it
    EXPECT_EQ(board.cpu().pc(), 0x40000008u);
}

TEST(GdbServerListen, BusyPortIsOneClearError) {
    Board board;
    std::string error;
    auto first = GdbServer::listen(board, 0, error);
    ASSERT_TRUE(first);
    auto second = GdbServer::listen(board, first->port(), error);
    EXPECT_FALSE(second);
    EXPECT_NE(error.find("cannot listen on 127.0.0.1:" + std::to_string(first->port())), std::string::npos) << error;
}

}  // namespace
}  // namespace boardsim

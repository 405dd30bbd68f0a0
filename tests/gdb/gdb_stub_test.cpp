// The debugger's commands on a board, without a socket: registers in GDB's
// MIPS numbering, memory (RAM and the device rule), breakpoints and
// watchpoints as the CPU keeps them, exception stops, and the resume packets.
#include "host/gdb_stub.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "cpu/cop0.h"
#include "host/gdb_packet.h"

namespace boardsim::gdb {
namespace {

using Action = GdbStub::Action;

constexpr uint32_t kData = 0x40001000u;

// lui t0, 0x4000; ori t0, t0, 0x1000; addiu t1, zero, 0x55; sw t1, 0(t0);
// b .; nop
const std::initializer_list<uint32_t> kStoreProgram = {0x3C084000u, 0x35081000u, 0x24090055u,
                                                       0xAD090000u, 0x1000FFFFu, 0x00000000u};

struct StubTest : ::testing::Test {
    Board board;
    GdbStub stub{board};

    void load(std::initializer_list<uint32_t> words) {
        uint32_t at = Board::kEntry;
        for (uint32_t w : words) {
            board.bus().poke_word(at, w);
            at += 4;
        }
        board.reset();
    }
    std::string ask(const std::string& packet) {
        GdbStub::Result r = stub.handle(packet);
        EXPECT_EQ(r.action, Action::Reply) << packet;
        return r.reply;
    }
};

TEST_F(StubTest, RegistersInGdbsMipsNumbering) {
    board.cpu().set_gpr(4, 0x11223344u);
    board.cpu().set_lo(0x55u);
    board.cpu().set_hi(0x66u);
    board.cpu().set_cp0(Cop0::kEpc, 0x40000abcu);
    const std::string g = ask("g");
    ASSERT_EQ(g.size(), 74u * 8);
    auto field = [&](unsigned n) { return g.substr(n * 8, 8); };
    EXPECT_EQ(field(4), "11223344");
    EXPECT_EQ(field(29), "7fffeff0");  // the board's initial sp
    EXPECT_EQ(field(33), "00000055");  // lo
    EXPECT_EQ(field(34), "00000066");  // hi
    EXPECT_EQ(field(37), "40000000");  // pc
    for (unsigned n = 38; n <= 71; ++n) EXPECT_EQ(field(n), "xxxxxxxx") << n;  // no FPU
    EXPECT_EQ(field(72), "40000abc");  // epc
    EXPECT_EQ(field(73), "00000230");  // prid

    EXPECT_EQ(ask("P4=cafef00d"), "OK");
    EXPECT_EQ(ask("p4"), "cafef00d");
    EXPECT_EQ(ask("P0=12345678"), "OK");  // $zero stays zero
    EXPECT_EQ(ask("p0"), "00000000");
    EXPECT_EQ(ask("P25=40000100"), "OK");  // pc
    EXPECT_EQ(board.cpu().pc(), 0x40000100u);
    EXPECT_EQ(ask("p26"), "xxxxxxxx");
    for (const char* bad : {"P26=00000000", "P4=123", "P4", "p", "p4a", "pzz", "P99=00000000"})
        EXPECT_EQ(ask(bad), "E01") << bad;

    // G writes back what g read, FPU fields included (left alone).
    std::string changed = ask("g");
    changed.replace(5 * 8, 8, "0badc0de");
    EXPECT_EQ(ask("G" + changed), "OK");
    EXPECT_EQ(board.cpu().gpr(5), 0x0badc0deu);
    EXPECT_EQ(ask("G" + changed.substr(0, 13)), "E01");
}

TEST_F(StubTest, MemoryRamAndDevices) {
    EXPECT_EQ(ask("M40002000,4:01020304"), "OK");
    EXPECT_EQ(board.bus().peek_word(0x40002000u), 0x01020304u);
    EXPECT_EQ(ask("m40002000,4"), "01020304");
    EXPECT_EQ(ask("m40002001,2"), "0203");
    // Binary data arrives with the framing's escapes already undone.
    EXPECT_EQ(ask(std::string("X40002004,3:#}\0", 15)), "OK");
    EXPECT_EQ(ask("m40002004,3"), "237d00");
    EXPECT_EQ(ask("m40002000,0"), "");
    // Up to the end of RAM: what there is.
    EXPECT_EQ(ask("m7ffffffe,4").size(), 4u);

    // The LED word reads without effect: the debugger sees it.
    board.leds().write(0, 4, 0xA5u);
    EXPECT_EQ(ask("ma0000000,4"), "000000a5");
    // UART data would pop the FIFO and its status counts polls: refused,
    // and the UART is as it was.
    board.uart(0).receive("k");
    board.run(board.now() + 100000);
    const size_t level = board.uart(0).fifo_level();
    const uint64_t polls = board.uart(0).empty_polls();
    ASSERT_EQ(level, 1u);
    EXPECT_EQ(ask("ma0010000,4"), "E14");
    EXPECT_EQ(ask("ma0010004,4"), "E14");
    EXPECT_EQ(board.uart(0).fifo_level(), level);
    EXPECT_EQ(board.uart(0).empty_polls(), polls);
    // Nothing answers at all here.
    EXPECT_EQ(ask("m00000000,4"), "E14");
    // A debugger's write to a device is a store, as the CPU makes it.
    EXPECT_EQ(ask("Ma0000000,4:0000005a"), "OK");
    EXPECT_EQ(board.leds().history().back().value, 0x5Au);

    for (const char* bad : {"m", "m4000", "m4000,", "m,4", "mzz,4", "m100000000,4", "M40002000,4:0102",
                            "M40002000,2:zzzz", "M40002000,2", "X40002000,4:ab"})
        EXPECT_EQ(ask(bad), "E01") << bad;
}

TEST_F(StubTest, BreakpointsAreTheCpusAndCounted) {
    load(kStoreProgram);
    EXPECT_EQ(ask("Z0,40000008,4"), "OK");
    EXPECT_EQ(ask("Z1,40000008,4"), "OK");  // the same word, a second owner
    EXPECT_EQ(stub.breakpoint_count(), 1u);
    EXPECT_EQ(board.run(1000), StopReason::Breakpoint);
    EXPECT_EQ(board.cpu().pc(), 0x40000008u);
    EXPECT_EQ(ask("z0,40000008,4"), "OK");
    EXPECT_EQ(stub.breakpoint_count(), 1u);  // Z1 still holds it
    EXPECT_EQ(ask("z1,40000008,4"), "OK");
    EXPECT_EQ(stub.breakpoint_count(), 0u);
    EXPECT_EQ(ask("Z0,40000001,4"), "E01");  // not an instruction address
    EXPECT_EQ(ask("Z0,40000008"), "E01");
    EXPECT_EQ(ask("Z5,40000008,4"), "");  // no such kind: not supported
    EXPECT_EQ(board.run(1000), StopReason::Halted);
}

TEST_F(StubTest, WatchpointStopsBeforeTheStoreAndLetsItGoOnResume) {
    for (bool jit : {true, false}) {
        SCOPED_TRACE(jit ? "translator" : "interpreter");
        board.cpu().set_jit(jit);
        load(kStoreProgram);
        board.bus().poke_word(kData, 0);
        EXPECT_EQ(ask("Z3,40001000,4"), "OK");  // a read watch: the store passes
        EXPECT_EQ(ask("Z2,40001002,1"), "OK");  // a write watch on one byte of the word
        stub.prepare_resume();
        EXPECT_FALSE(board.cpu().jit());  // the interpreter checks every access
        EXPECT_EQ(board.run(1000), StopReason::Watchpoint);
        EXPECT_EQ(board.cpu().pc(), 0x4000000Cu);
        EXPECT_EQ(board.bus().peek_word(kData), 0u);  // not stored yet
        EXPECT_NE(stub.stop_reply().find(";watch:40001002;"), std::string::npos) << stub.stop_reply();
        stub.prepare_resume();
        EXPECT_EQ(board.run(1000), StopReason::Halted);
        EXPECT_EQ(board.bus().peek_word(kData), 0x55u);
        EXPECT_EQ(ask("z2,40001002,1"), "OK");
        EXPECT_EQ(ask("z3,40001000,4"), "OK");
        stub.prepare_resume();
        EXPECT_EQ(board.cpu().jit(), jit);  // back as it was
        EXPECT_EQ(ask("Z2,a0000000,4"), "E01");  // RAM only
        EXPECT_EQ(ask("Z2,40001000,0"), "E01");
    }
}

TEST_F(StubTest, ExceptionsStopRightAfterTheyAreTaken) {
    // lui t0, 0x4000; lw t2, 1(t0): an address error on the load.
    for (bool jit : {true, false}) {
        SCOPED_TRACE(jit ? "translator" : "interpreter");
        board.cpu().set_jit(jit);
        load({0x3C084000u, 0x8D0A0001u, 0x00000000u});
        board.cpu().set_exception_stops(exception_stop_mask());
        EXPECT_EQ(board.run(1000), StopReason::Exception);
        EXPECT_EQ(board.cpu().stopped_exception(), uint32_t{kExcAdEL});
        EXPECT_EQ(board.cpu().pc(), kExceptionVector);
        EXPECT_EQ(board.cpu().cp0(Cop0::kEpc), 0x40000004u);
        EXPECT_EQ(board.cpu().cp0(Cop0::kBadVAddr), 0x40000001u);
        stub.stopped_by_signal(signal_for_exception(board.cpu().stopped_exception()));
        EXPECT_EQ(stub.stop_reply().substr(0, 3), "T0b");  // SIGSEGV
        board.cpu().set_exception_stops(0);
    }
    EXPECT_EQ(signal_for_exception(kExcDBE), int{kSigBus});
    EXPECT_EQ(signal_for_exception(kExcRI), int{kSigIll});
    EXPECT_EQ(signal_for_exception(kExcBp), int{kSigTrap});
    EXPECT_EQ(exception_stop_mask() & ((1u << kExcInt) | (1u << kExcSys)), 0u);  // never stop
}

TEST_F(StubTest, ResumePackets) {
    struct Case {
        const char* packet;
        Action action;
    };
    const Case cases[] = {
        // clang-format off
        {"c", Action::Continue}, {"s", Action::Step}, {"C0b", Action::Continue}, {"S05", Action::Step},
        {"vCont;c", Action::Continue}, {"vCont;s:1;c", Action::Step}, {"vCont;C0b:1", Action::Continue},
        {"k", Action::Kill}, {"vKill;1", Action::Kill}, {"D", Action::Detach}, {"D;1", Action::Detach},
        // clang-format on
    };
    for (const Case& c : cases) EXPECT_EQ(stub.handle(c.packet).action, c.action) << c.packet;
    EXPECT_EQ(stub.handle("c40000100").action, Action::Continue);
    EXPECT_EQ(board.cpu().pc(), 0x40000100u);
    EXPECT_EQ(stub.handle("S05;40000200").action, Action::Step);
    EXPECT_EQ(board.cpu().pc(), 0x40000200u);
    for (const char* bad : {"Czz", "cxyz", "vCont", "vCont;q"}) EXPECT_EQ(ask(bad), "E01") << bad;
    EXPECT_EQ(ask("vCont?"), "vCont;c;C;s;S");
}

TEST_F(StubTest, QueriesAndTheTargetDescription) {
    EXPECT_EQ(ask("qSupported:multiprocess+;swbreak+"), "PacketSize=4000;qXfer:features:read+;QStartNoAckMode+");
    EXPECT_FALSE(stub.no_ack());
    EXPECT_EQ(ask("QStartNoAckMode"), "OK");
    EXPECT_TRUE(stub.no_ack());
    EXPECT_EQ(ask("?").substr(0, 3), "T05");
    EXPECT_EQ(ask("qAttached"), "1");
    EXPECT_EQ(ask("qfThreadInfo"), "m1");
    EXPECT_EQ(ask("qsThreadInfo"), "l");
    EXPECT_EQ(ask("Hg0"), "OK");
    EXPECT_EQ(ask("qTStatus"), "");  // unsupported: empty
    EXPECT_EQ(ask(""), "");

    // The description in pieces, as GDB reads it.
    std::string xml;
    for (uint32_t offset = 0;;) {
        char packet[64];
        std::snprintf(packet, sizeof packet, "qXfer:features:read:target.xml:%x,100", offset);
        std::string part = ask(packet);
        ASSERT_FALSE(part.empty());
        ASSERT_TRUE(part[0] == 'm' || part[0] == 'l') << part;
        xml += part.substr(1);
        offset += uint32_t(part.size() - 1);
        if (part[0] == 'l') break;
        ASSERT_LT(offset, 100000u);
    }
    EXPECT_EQ(xml, std::string(target_description()));
    for (const char* name : {"org.gnu.gdb.mips.cpu", "org.gnu.gdb.mips.cp0", "\"status\"", "\"cause\"", "\"badvaddr\"",
                             "\"epc\"", "\"prid\""})
        EXPECT_NE(xml.find(name), std::string::npos) << name;
    EXPECT_EQ(ask("qXfer:features:read:other.xml:0,100"), "E00");
    EXPECT_EQ(ask("qXfer:features:read:target.xml:ffffff,100"), "E01");
}

}  // namespace
}  // namespace boardsim::gdb

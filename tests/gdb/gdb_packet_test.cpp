// The remote protocol's framing: what the reader makes of byte streams
// (good, corrupt, oversized, cut short, split anywhere) and what frame()
// sends.
#include "host/gdb_packet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace boardsim::gdb {
namespace {

using Kind = PacketEvent::Kind;

// Wraps the body exactly as given, with no escaping or run-length encoding, so a test can frame
// malformed bodies too. The checksum covers the encoded bytes.
std::string framed(const std::string& body) {
    char cs[3];
    std::snprintf(cs, sizeof cs, "%02x", checksum(body));
    return "$" + body + "#" + cs;
}

std::string repeat(const std::string& s, size_t n) {
    std::string r;
    for (size_t i = 0; i < n; ++i) r += s;
    return r;
}

// Each event ends in a space, so expected strings do too, and no events give an empty string.
std::string describe(const std::vector<PacketEvent>& events) {
    // Indexed by the numeric value of Kind, so the order here must match the enum's.
    static const char* const kNames[] = {"packet", "interrupt", "ack", "nack", "corrupt", "too-long"};
    std::string s;
    for (const PacketEvent& e : events) {
        s += kNames[int(e.kind)];
        if (e.kind == Kind::Packet) s += "(" + e.payload + ")";
        s += " ";
    }
    return s;
}

struct ReadCase {
    const char* name;
    std::string input;
    std::string events;  // describe() of what the reader reports
};

TEST(GdbPacketReader, Table) {
    const std::string big(kMaxPayload, 'a');
    // In run-length cases the byte after '*' is the number of further copies plus 29: a space (32)
    // adds 3, making "0* " four zeros, and '~' (126) adds 97, making 98 in all. 0x1f would add 2,
    // below the minimum of 3. The size limit applies to the expanded payload, hence the case that
    // repeats "a*~".
    const ReadCase cases[] = {
        {"plain packet", "$g#67", "packet(g) "},
        {"wrong checksum", "$g#68", "corrupt "},
        {"checksum not hex", "$g#6z", "corrupt "},
        {"acks, nack and interrupt between packets", "+-\x03+", "ack nack interrupt ack "},
        {"noise between packets ignored", "xyz\r\n$?#3f", "packet(?) "},
        {"escape", framed("X0,1:}\x03"), "packet(X0,1:#) "},
        {"escaped escape", framed("}]"), "packet(}) "},
        {"escape at the end", framed("ab}"), "corrupt "},
        {"run-length", framed("0* "), "packet(0000) "},
        {"run-length longest", framed("x*~"), "packet(" + std::string(98, 'x') + ") "},
        {"repeat with nothing before it", framed("* "), "corrupt "},
        {"repeat count out of range", framed("a*\x1f"), "corrupt "},
        {"repeat at the end", framed("a*"), "corrupt "},
        {"empty packet", "$#00", "packet() "},
        {"dollar restarts a packet", "$m0,4$g#67", "packet(g) "},
        {"largest packet", framed(big), "packet(" + big + ") "},
        {"one byte too long", framed(big + "a"), "too-long "},
        {"too long through run-length", framed(repeat("a*~", kMaxPayload / 98 + 1)), "too-long "},
        {"two packets back to back", "$g#67$?#3f", "packet(g) packet(?) "},
        {"truncated: nothing yet", "$m40000000,", ""},
        {"truncated in the checksum", "$g#6", ""},
    };
    // A fresh reader for each case, because the truncated ones leave theirs in the middle of a
    // packet.
    for (const ReadCase& c : cases) {
        PacketReader r;
        std::vector<PacketEvent> events;
        r.feed(c.input, events);
        EXPECT_EQ(describe(events), c.events) << c.name;
    }
    // Checksum digits in either case.
    PacketReader r;
    std::vector<PacketEvent> events;
    r.feed("$qC#B4", events);
    EXPECT_EQ(describe(events), "packet(qC) ");
}

TEST(GdbPacketReader, SplitAnywhereGivesTheSameEvents) {
    // 0x03 is data inside the first packet, where the escape turns it into '#' (0x03 ^ 0x20 =
    // 0x23), but an interrupt between packets.
    const std::string stream = "+" + framed("X40000000,2:}\x03}]") + "\x03" + framed("0*\"") + "$g#00-";
    PacketReader whole;
    std::vector<PacketEvent> expected;
    whole.feed(stream, expected);
    ASSERT_EQ(describe(expected), "ack packet(X40000000,2:#}) interrupt packet(000000) corrupt nack ");
    // Both ends are included, so one piece is empty at the first and last cut; other cuts part an
    // escape or a '*' from the byte it applies to.
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        PacketReader r;
        std::vector<PacketEvent> events;
        r.feed(stream.substr(0, cut), events);
        r.feed(stream.substr(cut), events);
        EXPECT_EQ(describe(events), describe(expected)) << "cut at " << cut;
    }
}

TEST(GdbPacketReader, TruncatedPacketLeavesTheReaderMidwayUntilTheNextOne) {
    PacketReader r;
    std::vector<PacketEvent> events;
    r.feed("$m4000", events);
    EXPECT_FALSE(r.idle());
    EXPECT_TRUE(events.empty());
    r.feed("$?#3f", events);  // the debugger gave up and sent another
    EXPECT_TRUE(r.idle());
    EXPECT_EQ(describe(events), "packet(?) ");
}

struct FrameCase {
    const char* name;
    std::string payload;
    std::string body;  // between '$' and '#'
};

TEST(GdbFrame, Table) {
    // A count byte must not be '#' or '$'. Seven equal bytes would need 6 + 29 = 35, which is '#',
    // so the run is cut to six ('"' is 5 + 29) and the rest follows literally; eight would need
    // '$' (36).
    const FrameCase cases[] = {
        {"plain", "OK", "OK"},
        {"special bytes escaped", "$#}*", "}\x04}\x03}]}\x0a"},
        {"short runs stay", "aaa", "aaa"},
        {"run of four", "aaaa", "a* "},
        {"run of seven avoids '#'", "aaaaaaa", "a*\"a"},
        {"run of eight avoids '$'", "aaaaaaaa", "a*\"aa"},
        {"run of 98", std::string(98, 'x'), "x*~"},
        {"run of 99", std::string(99, 'x'), "x*~x"},
        {"escaped bytes are not run-length encoded", "####", "}\x03}\x03}\x03}\x03"},
    };
    for (const FrameCase& c : cases) {
        const std::string f = frame(c.payload);
        // '$', '#' and two checksum digits make four bytes; a shorter frame would wrap the
        // unsigned subtraction below.
        ASSERT_GE(f.size(), 4u) << c.name;
        EXPECT_EQ(f.substr(1, f.size() - 4), c.body) << c.name;
        // Also checks that the checksum is taken over the encoded body, not the payload.
        EXPECT_EQ(f, framed(c.body)) << c.name;
        // And the reader gets the payload back.
        PacketReader r;
        std::vector<PacketEvent> events;
        r.feed(f, events);
        ASSERT_EQ(events.size(), 1u) << c.name;
        EXPECT_EQ(events[0].kind, Kind::Packet) << c.name;
        EXPECT_EQ(events[0].payload, c.payload) << c.name;
    }
}

TEST(GdbHex, NumbersAndBytes) {
    uint64_t v = 0;
    EXPECT_TRUE(parse_hex("4000abcD", v));
    EXPECT_EQ(v, 0x4000abcdu);
    EXPECT_TRUE(parse_hex("ffffffffffffffff", v));
    EXPECT_EQ(v, ~uint64_t{0});
    // Refused: no digits, a value past 64 bits, a stray letter, a sign, a leading space.
    for (const char* bad : {"", "1ffffffffffffffff", "12g", "-1", " 1"}) EXPECT_FALSE(parse_hex(bad, v)) << bad;

    std::string bytes;
    EXPECT_TRUE(from_hex("00ff7fA0", bytes));
    // The explicit length is needed because the first byte is NUL, which would otherwise end the
    // string.
    EXPECT_EQ(bytes, std::string("\x00\xff\x7f\xa0", 4));
    EXPECT_EQ(to_hex(bytes), "00ff7fa0");
    EXPECT_FALSE(from_hex("abc", bytes));
    EXPECT_FALSE(from_hex("zz", bytes));
}

}  // namespace
}  // namespace boardsim::gdb

// The framing of the GDB remote serial protocol, apart from any socket:
// "$payload#cc" packets with their checksum, the acknowledgements '+' and
// '-', the interrupt byte 0x03, escapes ('}' then the byte xor 0x20) and
// run-length encoding ("c*n": n - 29 more copies of c).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace boardsim::gdb {

// The largest payload taken or sent, after escapes are undone; announced to
// the debugger as PacketSize.
constexpr size_t kMaxPayload = 16384;

// What the byte stream from the debugger holds, one event at a time.
struct PacketEvent {
    enum class Kind {
        Packet,  // a whole packet with a good checksum: payload is its decoded body
        Interrupt,  // 0x03 between packets: stop the target
        Ack,  // '+'
        Nack,  // '-': resend the last packet
        Corrupt,  // a packet with a bad checksum, a broken escape or repeat; payload says why
        TooLong,  // a packet longer than kMaxPayload (it was dropped whole)
    };
    Kind kind;
    std::string payload;
};

// Decodes bytes as they arrive, in pieces of any size; holds at most one
// unfinished packet of at most kMaxPayload bytes. Bytes between packets
// other than '+', '-', 0x03 and '$' are ignored; a '$' inside a packet
// starts it afresh (the debugger gave up on the first).
class PacketReader {
public:
    void feed(std::string_view bytes, std::vector<PacketEvent>& out);
    // No packet is half read.
    bool idle() const { return state_ == State::Idle; }

private:
    enum class State { Idle, Body, Escape, Repeat, Check1, Check2 };
    void begin();
    void put(uint8_t c);

    State state_ = State::Idle;
    std::string body_;
    uint8_t sum_ = 0;  // of the raw bytes between '$' and '#'
    uint8_t expected_ = 0;  // the checksum the packet carries
    bool too_long_ = false;
    std::string error_;  // the first fault found in the body
};

// The checksum of a packet body: the sum of its raw bytes modulo 256.
uint8_t checksum(std::string_view raw);
// "$" + body + "#cc": `payload` with '$', '#', '}' and '*' escaped, and runs
// of four or more equal bytes run-length encoded.
std::string frame(std::string_view payload);

// Hex text: two lower-case digits per byte.
std::string to_hex(std::string_view bytes);
std::string to_hex(const uint8_t* bytes, size_t n);
// Parses exactly `text` as hex bytes (even length); false otherwise.
bool from_hex(std::string_view text, std::string& bytes);
// A hex number of 1..16 digits filling all of `text`, as packet fields carry
// addresses and lengths; false for anything else (empty, non-hex, too long).
bool parse_hex(std::string_view text, uint64_t& value);

}  // namespace boardsim::gdb

/*
 * Decodes the debugger's byte stream into events and builds the packets sent back.
 * PacketReader::feed() runs each byte through a state machine: '$' opens a body, '#' closes it,
 * and two checksum digits decide which event goes out. The body, running sum and first fault are
 * members, so a packet may be split anywhere between calls. frame() does the reverse, and whatever
 * it escapes or repeats the reader can undo. The hex helpers at the end convert the bytes and
 * numbers that payloads carry as text.
 */
#include "host/gdb_packet.h"

namespace boardsim::gdb {

namespace {

// Takes either case, though the digits written from kDigits are lower case; -1 marks a byte that
// is no hex digit.
int hex_digit(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr char kDigits[] = "0123456789abcdef";

// Sent raw, '$' would restart the packet and '#' would end it, while '}' and '*' would be read as
// the start of an escape or a repeat.
bool needs_escape(uint8_t c) { return c == '$' || c == '#' || c == '}' || c == '*'; }

}  // namespace

void PacketReader::begin() {
    state_ = State::Body;
    body_.clear();
    sum_ = 0;
    too_long_ = false;
    error_.clear();
}

// Past the limit the byte is dropped but the packet is still followed to its checksum, so the
// stream stays in step and one TooLong event results. The flag holds until the next begin().
void PacketReader::put(uint8_t c) {
    if (body_.size() >= kMaxPayload) {
        too_long_ = true;
        return;
    }
    body_.push_back(static_cast<char>(c));
}

void PacketReader::feed(std::string_view bytes, std::vector<PacketEvent>& out) {
    for (char ch : bytes) {
        const uint8_t c = static_cast<uint8_t>(ch);
        // Tested before the state, so a raw '$' restarts even inside an escape, a repeat or the
        // checksum; no event tells of the abandoned packet.
        if (c == '$') {  // a new packet, also in the middle of one
            begin();
            continue;
        }
        switch (state_) {
            case State::Idle:
                if (c == '+') out.push_back({PacketEvent::Kind::Ack, {}});
                if (c == '-') out.push_back({PacketEvent::Kind::Nack, {}});
                if (c == 0x03) out.push_back({PacketEvent::Kind::Interrupt, {}});
                break;
            case State::Body:
                if (c == '#') {
                    state_ = State::Check1;
                    break;
                }
                // The sum runs over bytes as they arrive, so '}', '*' and the bytes after them
                // count as sent, not as decoded.
                sum_ = static_cast<uint8_t>(sum_ + c);
                if (c == '}')
                    state_ = State::Escape;
                else if (c == '*')
                    state_ = State::Repeat;
                else
                    put(c);
                break;
            case State::Escape:
                if (c == '#') {
                    if (error_.empty()) error_ = "an escape at the end of the packet";
                    state_ = State::Check1;
                    break;
                }
                sum_ = static_cast<uint8_t>(sum_ + c);
                // For example '}' then 0x03 gives 0x23, a literal '#'. It goes straight to put(),
                // so the decoded byte is never taken for a delimiter.
                put(c ^ 0x20);
                state_ = State::Body;
                break;
            case State::Repeat: {
                if (c == '#') {
                    if (error_.empty()) error_ = "a repeat without its count";
                    state_ = State::Check1;
                    break;
                }
                sum_ = static_cast<uint8_t>(sum_ + c);
                state_ = State::Body;
                if (body_.empty() && !too_long_) {
                    // A fault is only noted here: reading goes on to the '#' and both digits, and
                    // the packet is then reported as Corrupt. The first fault found is the one
                    // kept.
                    if (error_.empty()) error_ = "a repeat with nothing before it";
                    break;
                }
                if (c < 32 || c > 126) {
                    if (error_.empty()) error_ = "a repeat count out of range";
                    break;
                }
                const uint8_t last = body_.empty() ? 0 : static_cast<uint8_t>(body_.back());
                // The byte itself is already in the body, so only the copies are added: "0* " has
                // count byte 32, giving 3 copies and "0000" in all. The largest count, 126, gives
                // 97.
                for (int n = c - 29; n > 0; --n) put(last);
                break;
            }
            case State::Check1: {
                int d = hex_digit(c);
                if (d < 0 && error_.empty()) error_ = "a checksum that is not hex";
                expected_ = static_cast<uint8_t>((d < 0 ? 0 : d) << 4);
                if (d < 0) expected_ = static_cast<uint8_t>(~sum_);  // cannot match
                state_ = State::Check2;
                break;
            }
            case State::Check2: {
                int d = hex_digit(c);
                if (d < 0 && error_.empty()) error_ = "a checksum that is not hex";
                expected_ = static_cast<uint8_t>(expected_ | (d < 0 ? 0 : d));
                state_ = State::Idle;
                // Length is judged first, then faults in the form, then the sum, so each finished
                // packet gives exactly one event. "$#00" passes all three and yields a Packet with
                // an empty payload.
                if (too_long_) {
                    out.push_back({PacketEvent::Kind::TooLong, {}});
                } else if (!error_.empty()) {
                    out.push_back({PacketEvent::Kind::Corrupt, error_});
                } else if (expected_ != sum_) {
                    out.push_back({PacketEvent::Kind::Corrupt, "a wrong checksum"});
                } else {
                    out.push_back({PacketEvent::Kind::Packet, std::move(body_)});
                }
                body_.clear();
                break;
            }
        }
    }
}

// The addition wraps at 8 bits: "OK" is 0x4f + 0x4b = 0x9a.
uint8_t checksum(std::string_view raw) {
    uint8_t sum = 0;
    for (char c : raw) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    return sum;
}

std::string frame(std::string_view payload) {
    std::string body;
    body.reserve(payload.size() + 8);
    for (size_t i = 0; i < payload.size();) {
        const uint8_t c = static_cast<uint8_t>(payload[i]);
        // Escaped bytes are written one by one and never join a run, so the byte a repeat refers
        // to is always a plain one.
        if (needs_escape(c)) {
            body.push_back('}');
            body.push_back(static_cast<char>(c ^ 0x20));
            ++i;
            continue;
        }
        size_t run = 1;
        while (i + run < payload.size() && static_cast<uint8_t>(payload[i + run]) == c) ++run;
        body.push_back(static_cast<char>(c));
        size_t extra = run - 1;
        // A count byte is 29 + copies: printable, and never '#' (6) or '$' (7).
        while (extra > 0) {
            // One or two copies are written out: their count bytes, 30 and 31, would lie below the
            // 32 the reader accepts.
            if (extra < 3) {
                body.append(extra, static_cast<char>(c));
                break;
            }
            size_t n = extra > 97 ? 97 : extra;
            // Stopping at 5 leaves a remainder for the next round. Eight '0's have 7 extra: '*'
            // with count byte 34 covers 5, then a fresh '0' and one more literal '0' complete the
            // eight.
            if (n == 6 || n == 7) n = 5;
            body.push_back('*');
            body.push_back(static_cast<char>(29 + n));
            extra -= n;
            if (extra > 0) {
                body.push_back(static_cast<char>(c));
                --extra;
            }
        }
        i += run;
    }
    // Taken over the encoded body, since the receiver sums the raw bytes.
    uint8_t sum = checksum(body);
    std::string out;
    out.reserve(body.size() + 4);
    out.push_back('$');
    out += body;
    out.push_back('#');
    out.push_back(kDigits[sum >> 4]);
    out.push_back(kDigits[sum & 15]);
    return out;
}

std::string to_hex(const uint8_t* bytes, size_t n) {
    std::string s;
    s.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        s.push_back(kDigits[bytes[i] >> 4]);
        s.push_back(kDigits[bytes[i] & 15]);
    }
    return s;
}

std::string to_hex(std::string_view bytes) {
    return to_hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// An odd length leaves `bytes` untouched, but a bad digit leaves it holding the pairs decoded so
// far, so use it only on true. Empty text succeeds with no bytes.
bool from_hex(std::string_view text, std::string& bytes) {
    if (text.size() % 2) return false;
    bytes.clear();
    bytes.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = hex_digit(static_cast<uint8_t>(text[i])), lo = hex_digit(static_cast<uint8_t>(text[i + 1]));
        if (hi < 0 || lo < 0) return false;
        bytes.push_back(static_cast<char>(hi << 4 | lo));
    }
    return true;
}

bool parse_hex(std::string_view text, uint64_t& value) {
    // Sixteen digits fill 64 bits exactly, so the shift below cannot lose any. `value` is written
    // only on success.
    if (text.empty() || text.size() > 16) return false;
    uint64_t v = 0;
    for (char c : text) {
        int d = hex_digit(static_cast<uint8_t>(c));
        if (d < 0) return false;
        v = v << 4 | static_cast<uint64_t>(d);
    }
    value = v;
    return true;
}

}  // namespace boardsim::gdb

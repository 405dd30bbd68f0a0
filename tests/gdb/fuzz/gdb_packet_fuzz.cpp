// libFuzzer target: bytes as a debugger might send them go through the packet
// reader, and every packet it yields through the stub's commands on a board
// (the resume actions are only returned, never run). Neither may crash, hang
// or grow without bound, whatever the bytes. The board is made afresh every
// few hundred inputs: often enough that the RAM written stays small, rarely
// enough that making it costs little. The bytes also go through the DWARF
// line-table reader, the other input of this part that comes from a file.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "board/board.h"
#include "host/dwarf_lines.h"
#include "host/gdb_packet.h"
#include "host/gdb_stub.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace boardsim;
    static std::unique_ptr<Board> board;
    static unsigned inputs = 0;
    if (!board || ++inputs % 256 == 0) {
        board.reset();
        board = std::make_unique<Board>();
    }
    gdb::GdbStub stub(*board);
    gdb::PacketReader reader;
    std::vector<gdb::PacketEvent> events;
    // In two pieces, so a packet cut anywhere is also seen.
    const size_t cut = size ? data[0] % (size + 1) : 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    reader.feed(bytes.substr(0, cut), events);
    reader.feed(bytes.substr(cut), events);
    for (const gdb::PacketEvent& e : events) {
        if (e.payload.size() > gdb::kMaxPayload) __builtin_trap();
        if (e.kind != gdb::PacketEvent::Kind::Packet) continue;
        gdb::GdbStub::Result r = stub.handle(e.payload);
        if (r.reply.size() > 2 * gdb::kMaxPayload + 16) __builtin_trap();  // a reply must fit a packet
        (void)gdb::frame(r.reply);
        stub.prepare_resume();
    }
    // The same bytes as an image's line table (a file boardsim reads).
    (void)parse_line_table(std::string(bytes), std::string(bytes.substr(0, 64)), std::string());
    return 0;
}

// The end of piped console input as the host loop sees it: the run ends only
// once every byte has reached the firmware and it has done nothing but wait
// for more, with its timer interrupt running, for the quiet span; and it names
// the wait itself.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "board/board.h"
#include "host/console_port.h"
#include "host/elf_image.h"
#include "host/input_end.h"
#include "host/runner.h"

namespace boardsim {
namespace {

struct Ended {
    Runner::End end;
    std::string out;
    Cycle at;
    uint32_t pc;
};

// Runs wait_image with `line` already on UART 0's receive line and the
// console's own input (a pipe) at its end from the start.
Ended run_wait_image(const BoardConfig& config, const std::string& line, Cycle limit) {
    ElfImage image = ElfImage::read_file(WAIT_IMAGE_PATH);
    Board board(config);
    EXPECT_TRUE(image.load_into(board.bus()));
    board.reset();
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    close(fds[1]);
    char* text = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    Ended e{};
    {
        ConsolePort console(board.uart(0), fds[0], out);
        InputEndWatch watch(board, console);
        Runner runner(board);
        runner.add_port(console);
        runner.add_port(watch);
        board.uart(0).receive(line);
        e.end = runner.run(limit);
        e.pc = watch.waiting_pc();
    }
    std::fclose(out);
    e.out.assign(text, size);
    std::free(text);
    close(fds[0]);
    e.at = board.now();
    EXPECT_GT(board.timer().expiries(), 0u);  // the tick ran all along
    return e;
}

TEST(InputEnd, TheRunEndsAtTheWaitOnlyOnceEveryQueuedByteHasArrived) {
    const uint32_t poll = *ElfImage::read_file(WAIT_IMAGE_PATH).symbol("poll");
    BoardConfig config;
    const Cycle quiet = config.cpu_hz * InputEndWatch::kQuietMs / 1000;
    struct Case {
        const char* what;
        uint32_t baud;
        std::string line;
    };
    // At 1200 baud the 100 bytes take longer to arrive than the quiet span,
    // all the while the firmware reads an empty FIFO between them.
    const Case cases[] = {
        {"nothing queued", 115200, ""},
        {"a slow line still delivering", 1200, std::string(99, 'a') + "."},
        {"a full FIFO and more behind it", 115200, std::string(999, 'b') + "."},
    };
    for (const Case& c : cases) {
        config.uart_baud = c.baud;
        const Cycle delivered = config.uart_byte_cycles() * c.line.size();
        Ended e = run_wait_image(config, c.line, 10 * config.cpu_hz);
        EXPECT_EQ(e.end, Runner::End::Finished) << c.what;
        EXPECT_EQ(e.out, c.line.empty() ? "" : ".") << c.what;
        EXPECT_GE(e.at, delivered + quiet) << c.what;
        EXPECT_LT(e.at, delivered + quiet + config.cpu_hz / 100) << c.what;  // within a few slices
        EXPECT_EQ(e.pc, poll + 4) << c.what;  // just after the status load
    }
}

}  // namespace
}  // namespace boardsim

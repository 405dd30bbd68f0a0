// libFuzzer target: the ELF loader on any bytes. Each input becomes a file
// (in memory, reached by its /proc path) that ElfImage::read_file reads as
// boardsim does; it must either refuse it with a message or return an image
// whose every segment lies within the address space and whose symbols can
// be looked up, and loading it must stay inside RAM or be refused.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "bus/bus.h"
#include "core/scheduler.h"
#include "host/elf_image.h"

namespace {

int memory_file() {
    static int fd = memfd_create("fuzz_image", 0);
    if (fd < 0) std::abort();
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace boardsim;
    const int fd = memory_file();
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    try {
        ElfImage image = ElfImage::read_file(path);
        for (const ElfImage::Segment& s : image.segments()) {
            if (uint64_t{s.addr} + s.mem_size > (uint64_t{1} << 32)) std::abort();
            if (s.bytes.size() > s.mem_size) std::abort();
            image.describe_address(s.addr);
            image.describe_address(s.addr + s.mem_size - 1);
        }
        image.describe_address(image.entry());
        image.symbol("_start");
        Scheduler sched;
        Bus bus(sched);
        image.load_into(bus);
    } catch (const std::runtime_error& e) {
        if (std::string(e.what()).rfind(path + ": ", 0) != 0) std::abort();  // the message names the file
    }
    return 0;
}

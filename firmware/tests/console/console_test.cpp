// Test image of the console channels, the keyboard decoder, the descriptor
// calls, the PS/2 driver and the time services: the real start-up and
// library, and a main that idles where the host tests call in by symbol.
#include <stddef.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/times.h>
#include <time.h>

#include "libsys.h"
#include "record_layout.h"

static_assert(offsetof(struct timeval, tv_sec) == TIMEVAL_SEC && sizeof(time_t) == 4, "tv_sec");
static_assert(offsetof(struct timeval, tv_usec) == TIMEVAL_USEC && sizeof(suseconds_t) == 4, "tv_usec");
static_assert(sizeof(struct timeval) == TIMEVAL_SIZE, "timeval");
static_assert(offsetof(struct rusage, ru_utime) == RUSAGE_UTIME && offsetof(struct rusage, ru_stime) == RUSAGE_STIME &&
                  sizeof(struct rusage) == RUSAGE_SIZE,
              "rusage");
static_assert(offsetof(struct tms, tms_utime) == TMS_UTIME && offsetof(struct tms, tms_stime) == TMS_STIME &&
                  offsetof(struct tms, tms_cutime) == TMS_CUTIME && offsetof(struct tms, tms_cstime) == TMS_CSTIME,
              "tms");
static_assert(offsetof(struct stat, st_mode) == STAT_MODE && sizeof(mode_t) == 4 &&
                  offsetof(struct stat, st_blksize) == STAT_BLKSIZE && sizeof(blksize_t) == 4 &&
                  sizeof(struct stat) == STAT_SIZE,
              "stat");

extern "C" {

char g_scratch[256];  // host-written arguments and results
uint32_t g_stuck_status;  // a status word no controller ever sets

__attribute__((noinline)) void console_test_idle(void) {
    for (;;) {}
}

int main(void) {
    printf("console test: main\n");
    fflush(stdout);
    console_test_idle();
    return 0;
}

// PS2_init with its messages pushed out of stdout's line buffer, so what it
// printed is on the line when it returns.
int ps2_init_probe(int port) {
    int r = PS2_init(port);
    fflush(stdout);
    return r;
}

// ---- the C library's streams and clocks on top of the system calls --------
char g_line[64];

int stream_probe_scanf(void) {
    int v = -1;
    return scanf("%d", &v) == 1 ? v : -1;
}

char* stream_probe_fgets(int size) { return fgets(g_line, size, stdin); }

void stream_probe_print(int v) {
    printf("out %d\n", v);
    fprintf(stderr, "err %d\n", v);
    fflush(stdout);
    fflush(stderr);
}

uint32_t stream_probe_time(void) { return static_cast<uint32_t>(time(nullptr)); }

uint32_t stream_probe_clock(void) { return static_cast<uint32_t>(clock()); }

}  // extern "C"

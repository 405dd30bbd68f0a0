// Time services of the C library's interface on the board's free-running
// clock (whole seconds and the microseconds within them). There are no
// processes: user time is the clock, system and child times are 0.
//
// Each call reads the two registers afresh and uses the pair as read, in
// the order given at each call; nothing latches or re-reads them.
#include <stddef.h>
#include <stdlib.h>
#include <sys/time.h>
#include <sys/times.h>
#include <unistd.h>

#include "libsys.h"

// This header alone of the C library's declares its call without C linkage
// for C++.
extern "C" {
#include <sys/resource.h>
}

namespace {

constexpr uint32_t kMicrosecondsPerSecond = 1'000'000;
constexpr uint32_t kMicrosecondsPerMillisecond = 1'000;
constexpr uint32_t kMillisecondsPerSecond = 1'000;

struct ClockReading {
    uint32_t seconds;
    uint32_t microseconds;
};

ClockReading read_seconds_first() {
    ClockReading r;
    r.seconds = sys_timer_sec;
    r.microseconds = sys_timer_usec;
    return r;
}

bool at_or_past(const ClockReading& now, const ClockReading& target) {
    return now.seconds > target.seconds || (now.seconds == target.seconds && now.microseconds >= target.microseconds);
}

}  // namespace

extern "C" {

// One tick is one millisecond; the count is 32 bits and wraps after about
// 49.7 days of clock time.
clock_t times(struct tms* buf) {
    ClockReading r = read_seconds_first();
    if (buf != nullptr) {
        buf->tms_utime = r.seconds * kMillisecondsPerSecond + r.microseconds / kMicrosecondsPerMillisecond;
        buf->tms_stime = 0;
        buf->tms_cutime = 0;
        buf->tms_cstime = 0;
    }
    return r.seconds;
}

// Counts milliseconds, not seconds: the library's own pauses are short. The
// millisecond count's wrap is not handled: a target past 2^32 wraps small
// and the wait ends at the next reading. The result is always 0.
unsigned sleep(unsigned milliseconds) {
    struct tms t;
    times(&t);
    clock_t target = milliseconds + t.tms_utime;
    do {
        times(&t);
    } while (t.tms_utime < target);
    return 0;
}

// Any request is carried in full: whole seconds go to the target's seconds
// and the rest to its microseconds, with one more carry when those pass the
// end of the second; so usleep(2500000) waits two and a half seconds. The
// result is always 0.
int usleep(useconds_t microseconds) {
    if (microseconds == 0) return 0;
    ClockReading target = read_seconds_first();
    target.seconds += microseconds / kMicrosecondsPerSecond;
    target.microseconds += microseconds % kMicrosecondsPerSecond;
    if (target.microseconds >= kMicrosecondsPerSecond) {
        target.microseconds -= kMicrosecondsPerSecond;
        target.seconds += 1;
    }
    while (!at_or_past(read_seconds_first(), target)) {}
    return 0;
}

int gettimeofday(struct timeval* tv, void*) {
    if (tv == nullptr) return 0;
    tv->tv_sec = static_cast<time_t>(sys_timer_sec);
    tv->tv_usec = static_cast<suseconds_t>(sys_timer_usec);
    return 0;
}

// Microseconds first, then the seconds with the whole seconds of tv_usec
// added, so a tv_usec of a million or more sets the time it means.
int settimeofday(const struct timeval* tv, const struct timezone*) {
    div_t split = div(static_cast<int>(tv->tv_usec), static_cast<int>(kMicrosecondsPerSecond));
    sys_timer_usec = static_cast<uint32_t>(split.rem);
    sys_timer_sec = static_cast<uint32_t>(tv->tv_sec) + static_cast<uint32_t>(split.quot);
    return 0;
}

// Microseconds before seconds here, each stored as soon as it is read; only
// the two times are written, the rest of the record stays as it was. The
// result is always 0.
int getrusage(int, struct rusage* usage) {
    usage->ru_utime.tv_usec = static_cast<suseconds_t>(sys_timer_usec);
    usage->ru_utime.tv_sec = static_cast<time_t>(sys_timer_sec);
    usage->ru_stime.tv_usec = static_cast<suseconds_t>(sys_timer_usec);
    usage->ru_stime.tv_sec = static_cast<time_t>(sys_timer_sec);
    return 0;
}

}  // extern "C"

static_assert(sizeof(clock_t) == 4, "the millisecond count is 32 bits");
// The records are the C library's with 32-bit fields: callers built for
// them find every value where they expect it, and nothing is written past.
static_assert(sizeof(time_t) == 4 && sizeof(suseconds_t) == 4, "32-bit time fields");
static_assert(sizeof(struct timeval) == 8 && offsetof(struct timeval, tv_usec) == 4, "timeval: tv_sec, tv_usec");
static_assert(offsetof(struct rusage, ru_stime) == sizeof(struct timeval), "rusage: ru_utime, ru_stime");

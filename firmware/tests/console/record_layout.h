// Where the C library's time records keep their fields in this image, for
// the host tests that read them from RAM (the image checks each offset).
#ifndef CONSOLE_TEST_RECORD_LAYOUT_H
#define CONSOLE_TEST_RECORD_LAYOUT_H

// struct timeval: tv_sec, then tv_usec, one 32-bit word each.
#define TIMEVAL_SEC 0
#define TIMEVAL_USEC 4
#define TIMEVAL_SIZE 8
// struct rusage: ru_utime, then ru_stime, and nothing else.
#define RUSAGE_UTIME 0
#define RUSAGE_STIME 8
#define RUSAGE_SIZE 16
// struct tms: four 32-bit tick counts.
#define TMS_UTIME 0
#define TMS_STIME 4
#define TMS_CUTIME 8
#define TMS_CSTIME 12
// struct stat: the two fields fstat sets, and the size of the record.
#define STAT_MODE 4
#define STAT_BLKSIZE 44
#define STAT_SIZE 60

#endif

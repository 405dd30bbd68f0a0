// Where the C library's time records keep their fields in this image, for
// the host tests that read them from RAM (the image checks each offset).
#ifndef CONSOLE_TEST_RECORD_LAYOUT_H
#define CONSOLE_TEST_RECORD_LAYOUT_H

// struct timeval: a 64-bit tv_sec (big-endian, low word at +4), tv_usec.
#define TIMEVAL_SEC_LOW 4
#define TIMEVAL_USEC 8
#define TIMEVAL_SIZE 16
// struct rusage: ru_utime, then ru_stime.
#define RUSAGE_STIME 16
// struct tms: four 32-bit tick counts.
#define TMS_UTIME 0
#define TMS_STIME 4
#define TMS_CUTIME 8
#define TMS_CSTIME 12
// struct stat: the two fields fstat sets, and the size of the record.
#define STAT_MODE 4
#define STAT_BLKSIZE 72
#define STAT_SIZE 88

#endif

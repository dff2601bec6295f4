/* Preloaded into a process (LD_PRELOAD), sets its real-time clock
 * BT_CLOCK_STEP seconds away (negative: back), as though the clock had been
 * set by that much since the files it looks at were written: clock_gettime
 * for the real-time clocks, gettimeofday and time() move, nothing else does.
 * The time since the boot and the files' own times come from the kernel and
 * stay where they are, as they do when NTP or date -s sets the clock. */
#define _GNU_SOURCE
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

static long step(void) {
  const char* text = getenv("BT_CLOCK_STEP");
  return text ? strtol(text, NULL, 10) : 0;
}

static int moves(clockid_t id) {
  return id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE || id == CLOCK_TAI;
}

/* Straight to the kernel: no lookup of the next definition, which another
 * thread could be doing at the same moment. */
int clock_gettime(clockid_t id, struct timespec* now) {
  const int result = (int)syscall(SYS_clock_gettime, id, now);
  if (result == 0 && moves(id)) now->tv_sec += step();
  return result;
}

int gettimeofday(struct timeval* restrict now, void* restrict zone) {
  (void)zone;
  struct timespec real;
  if (clock_gettime(CLOCK_REALTIME, &real) != 0) return -1;
  now->tv_sec = real.tv_sec;
  now->tv_usec = real.tv_nsec / 1000;
  return 0;
}

time_t time(time_t* now) {
  struct timespec real;
  if (clock_gettime(CLOCK_REALTIME, &real) != 0) return (time_t)-1;
  if (now) *now = real.tv_sec;
  return real.tv_sec;
}

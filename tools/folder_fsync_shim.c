/* Preloaded into brenvik-scan (LD_PRELOAD), plays a disk that fails or
 * lingers on putting a folder's entries on the disk: fsync() of a folder
 * fails with EIO when BT_FOLDER_FSYNC is "eio", and takes
 * BT_FOLDER_FSYNC_DELAY_MS milliseconds first when that is set. A file's
 * own sync (fdatasync) and every other call are left alone. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

int fsync(int fd) {
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    const char* delay = getenv("BT_FOLDER_FSYNC_DELAY_MS");
    if (delay) {
      const long ms = strtol(delay, NULL, 10);
      struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
      nanosleep(&pause, NULL);
    }
    const char* fault = getenv("BT_FOLDER_FSYNC");
    if (fault && strcmp(fault, "eio") == 0) {
      errno = EIO;
      return -1;
    }
  }
  /* Straight to the kernel: no lookup of the next definition. */
  return (int)syscall(SYS_fsync, fd);
}

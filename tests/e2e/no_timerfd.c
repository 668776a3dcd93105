/* Preloaded into the program to make its timer service fail while it is being set up, the way a
   process out of file descriptors would: every timerfd_create fails with EMFILE. */
#include <errno.h>

int timerfd_create(int clockid, int flags) {
  (void)clockid;
  (void)flags;
  errno = EMFILE;
  return -1;
}

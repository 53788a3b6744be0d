/* Loaded with LD_PRELOAD into the helper under test: every flock fails with ENOLCK, as it
   does on network volumes without advisory locks. */
#include <errno.h>

int flock(int fd, int operation) {
    (void)fd;
    (void)operation;
    errno = ENOLCK;
    return -1;
}

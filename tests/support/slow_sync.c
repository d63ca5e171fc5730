// Preloaded into a program (LD_PRELOAD), makes its disk a slow one: every fsync and fdatasync waits
// KELDRIN_SYNC_DELAY_MS milliseconds (100 when unset) before it syncs, as on a USB stick, a network
// home folder or a busy hard disk.
#define _GNU_SOURCE
#include <errno.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static long delay_ms = 100;

__attribute__((constructor)) static void read_delay(void) {
    const char* text = getenv("KELDRIN_SYNC_DELAY_MS");
    if (text != NULL && *text != '\0') delay_ms = strtol(text, NULL, 10);
}

static void wait_for_the_disk(void) {
    struct timespec left = {delay_ms / 1000, (delay_ms % 1000) * 1000000L};
    const int saved = errno;
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    errno = saved;
}

int fsync(int fd) {
    wait_for_the_disk();
    return (int)syscall(SYS_fsync, fd);
}

int fdatasync(int fd) {
    wait_for_the_disk();
    return (int)syscall(SYS_fdatasync, fd);
}

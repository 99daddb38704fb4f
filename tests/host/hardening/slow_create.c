/* Preloaded into trellion by the outside-input tests: file creation by name made slow, the
 * way a loaded network or FUSE file system makes it, to hold open the moment between a
 * library's open() of a temporary output and the file's appearance.
 *
 * An open() that creates (without O_EXCL) a file whose name holds ".trellion-" first creates
 * the file named by $SLOW_CREATE_MARK (the test's cue), then waits $SLOW_CREATE_MS with
 * SIGINT and SIGTERM held back on its thread (as a system call in progress would not be
 * interrupted), then opens. An unlink() of such a name waits as long after removing it, which
 * widens the moment between a signal handler's cleanup and the end of the process. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int watched(const char* path) { return path != NULL && strstr(path, ".trellion-") != NULL; }

static void pause_ms(void) {
    const char* ms = getenv("SLOW_CREATE_MS");
    const long n = ms ? atol(ms) : 300;
    struct timespec t = {n / 1000, (n % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0) {
    }
}

typedef int (*open_fn)(const char*, int, ...);
typedef int (*openat_fn)(int, const char*, int, ...);
typedef int (*unlink_fn)(const char*);

/* Found before main: unlink() is called from a signal handler, where dlsym is not safe. */
static open_fn real_open, real_open64;
static openat_fn real_openat, real_openat64;
static unlink_fn real_unlink;
__attribute__((constructor)) static void find_real(void) {
    real_open = (open_fn)dlsym(RTLD_NEXT, "open");
    real_open64 = (open_fn)dlsym(RTLD_NEXT, "open64");
    real_openat = (openat_fn)dlsym(RTLD_NEXT, "openat");
    real_openat64 = (openat_fn)dlsym(RTLD_NEXT, "openat64");
    real_unlink = (unlink_fn)dlsym(RTLD_NEXT, "unlink");
}

static void before_create(const char* path, int flags) {
    if (!watched(path) || !(flags & O_CREAT) || (flags & O_EXCL)) return;
    const char* mark = getenv("SLOW_CREATE_MARK");
    sigset_t held, old;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &held, &old);
    if (mark) {
        const int fd = real_open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) close(fd);
    }
    pause_ms();
    pthread_sigmask(SIG_SETMASK, &old, NULL);
}

#define OPEN_LIKE(name)                                                   \
    int name(const char* path, int flags, ...) {                          \
        mode_t mode = 0;                                                  \
        if (flags & O_CREAT) {                                            \
            va_list a;                                                    \
            va_start(a, flags);                                           \
            mode = va_arg(a, mode_t);                                     \
            va_end(a);                                                    \
        }                                                                 \
        before_create(path, flags);                                       \
        return real_##name(path, flags, mode);                            \
    }
OPEN_LIKE(open)
OPEN_LIKE(open64)

#define OPENAT_LIKE(name)                                                     \
    int name(int dir, const char* path, int flags, ...) {                     \
        mode_t mode = 0;                                                      \
        if (flags & O_CREAT) {                                                \
            va_list a;                                                        \
            va_start(a, flags);                                               \
            mode = va_arg(a, mode_t);                                         \
            va_end(a);                                                        \
        }                                                                     \
        before_create(path, flags);                                           \
        return real_##name(dir, path, flags, mode);                           \
    }
OPENAT_LIKE(openat)
OPENAT_LIKE(openat64)

int unlink(const char* path) {
    const int r = real_unlink(path);
    if (watched(path)) pause_ms();
    return r;
}

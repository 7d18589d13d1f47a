// Safety net for the tests that ask the simulated cable to open the console
// port: preloaded after the cable library, it refuses every open of the
// console (by name or device number) that gets past the cable, so that even
// a broken cable never reaches it, and notes the attempt in
// $KAL_CONSOLEGUARD_LOG for the test to see.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

static int guarded(int dirfd, const char* path)
{
    if (!path) return 0;
    int hit = strcmp(path, "/dev/ttyS0") == 0 || strcmp(path, "/dev/console") == 0; /* refused */
    struct stat st;
    if (!hit && syscall(SYS_newfstatat, dirfd, path, &st, 0) == 0 && S_ISCHR(st.st_mode))
        hit = (major(st.st_rdev) == 4 && minor(st.st_rdev) == 64) || (major(st.st_rdev) == 5 && minor(st.st_rdev) == 1);
    if (hit) {
        const char* log = getenv("KAL_CONSOLEGUARD_LOG");
        int fd = log ? (int)syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644) : -1;
        if (fd >= 0) {
            dprintf(fd, "caught %s\n", path);
            syscall(SYS_close, fd);
        }
        errno = ENOTRECOVERABLE;
    }
    return hit;
}

typedef int (*openat_fn)(int, const char*, int, ...);

static int pass(int dirfd, const char* path, int flags, mode_t mode)
{
    static openat_fn real_openat;
    if (!real_openat) real_openat = (openat_fn)dlsym(RTLD_NEXT, "openat");
    return real_openat(dirfd, path, flags, mode);
}

static mode_t mode_of(int flags, va_list ap) { return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(ap, int) : 0; }

#define DEFINE_OPEN(name) \
    int name(const char* path, int flags, ...) \
    { \
        va_list ap; \
        va_start(ap, flags); \
        mode_t m = mode_of(flags, ap); \
        va_end(ap); \
        return guarded(AT_FDCWD, path) ? -1 : pass(AT_FDCWD, path, flags, m); \
    }
#define DEFINE_OPENAT(name) \
    int name(int dirfd, const char* path, int flags, ...) \
    { \
        va_list ap; \
        va_start(ap, flags); \
        mode_t m = mode_of(flags, ap); \
        va_end(ap); \
        return guarded(dirfd, path) ? -1 : pass(dirfd, path, flags, m); \
    }

DEFINE_OPEN(open)
DEFINE_OPEN(open64)
DEFINE_OPENAT(openat)
DEFINE_OPENAT(openat64)
int __open_2(const char* p, int f) { return guarded(AT_FDCWD, p) ? -1 : pass(AT_FDCWD, p, f, 0); }
int __open64_2(const char* p, int f) { return guarded(AT_FDCWD, p) ? -1 : pass(AT_FDCWD, p, f, 0); }

FILE* fopen(const char* path, const char* mode)
{
    typedef FILE* (*fn)(const char*, const char*);
    static fn real;
    if (!real) real = (fn)dlsym(RTLD_NEXT, "fopen");
    return guarded(AT_FDCWD, path) ? NULL : real(path, mode);
}

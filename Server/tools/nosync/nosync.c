/* Preload library of the test runs: writes are not forced onto the disk.
 *
 * The tests create hundreds of throw-away homes and kill server processes,
 * never the machine: what a killed process wrote stays in the page cache and
 * is read back by the next start, so forcing it onto the disk only costs
 * time. The sync calls succeed at once (on a descriptor that is not open
 * they still fail with EBADF), and files are opened without the flags that
 * make each write wait for the disk. Every other call is left as it is. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/types.h>
#include <unistd.h>

static int valid_fd(int fd) { return fcntl(fd, F_GETFD) != -1 ? 0 : -1; }

int fsync(int fd) { return valid_fd(fd); }
int fdatasync(int fd) { return valid_fd(fd); }
int syncfs(int fd) { return valid_fd(fd); }
void sync(void) {}
int sync_file_range(int fd, off_t offset, off_t nbytes, unsigned int flags) {
  (void)offset;
  (void)nbytes;
  (void)flags;
  return valid_fd(fd);
}

#define SYNC_FLAGS (O_SYNC | O_DSYNC)

/* The mode argument exists only when the flags create a file. */
#define TAKE_MODE(flags, mode)                   \
  do {                                           \
    if ((flags) & (O_CREAT | O_TMPFILE)) {       \
      va_list ap;                                \
      va_start(ap, flags);                       \
      mode = (mode_t)va_arg(ap, int);            \
      va_end(ap);                                \
    }                                            \
  } while (0)

typedef int (*open_fn)(const char *, int, ...);
typedef int (*openat_fn)(int, const char *, int, ...);

static void *next(const char *name) { return dlsym(RTLD_NEXT, name); }

int open(const char *path, int flags, ...) {
  mode_t mode = 0;
  TAKE_MODE(flags, mode);
  return ((open_fn)next("open"))(path, flags & ~SYNC_FLAGS, mode);
}

int open64(const char *path, int flags, ...) {
  mode_t mode = 0;
  TAKE_MODE(flags, mode);
  return ((open_fn)next("open64"))(path, flags & ~SYNC_FLAGS, mode);
}

int openat(int dir, const char *path, int flags, ...) {
  mode_t mode = 0;
  TAKE_MODE(flags, mode);
  return ((openat_fn)next("openat"))(dir, path, flags & ~SYNC_FLAGS, mode);
}

int openat64(int dir, const char *path, int flags, ...) {
  mode_t mode = 0;
  TAKE_MODE(flags, mode);
  return ((openat_fn)next("openat64"))(dir, path, flags & ~SYNC_FLAGS, mode);
}

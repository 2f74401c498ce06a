// A copy of the fault shim of our shared tools, built with the tests: the
// attacks of tests/cli/test_attacks.py fail, kill or corrupt the real
// marlitune-cli at each of its file calls through it.
//
// faultshim.c: LD_PRELOAD shim that counts, and makes the Nth call of one
// chosen function fail with a chosen errno. Only calls whose path (or whose
// descriptor's path, via /proc/self/fd) starts with one of the FI_SCOPE
// prefixes are counted and failed, so the loader's and libraries' own file
// calls are left alone.
//
//   FI_SCOPE=/music:/state      colon-separated path prefixes (required)
//   FI_FUNC=write               family to fail (see FAMILIES below); unset: count only
//   FI_N=3                      the 3rd in-scope call of that family fails (1-based)
//   FI_ERRNO=EIO|ENOSPC|EDQUOT|<number>
//   FI_COUNTS=/path             appends "family count" lines at exit, and
//                               "threads N": how many threads made the calls
//   FI_LOG=/path                appends one line when the fault fires
//   FI_ACTION=kill              instead of failing, the process kills itself
//                               (SIGKILL) just before that call
//   FI_ACTION=flip              write/pwrite only: the call writes its bytes with
//                               one byte (the middle one) changed and reports
//                               success, as a silently bad disk or link would
//
// The counts are shared by every thread of the process: with several files in
// flight the Nth call is still one call, though which one differs between
// runs.
//
// close() that is failed still closes the descriptor (Linux semantics).
// Build: cc -O2 -shared -fPIC -o faultshim.so faultshim.c -ldl
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

// One index per family of wrapped calls. F_COUNT sizes the tables below, and the order must match
// FAMILIES, since a family's name is found by its index.
enum {
    F_OPEN,
    F_OPENAT,
    F_READ,
    F_PREAD,
    F_WRITE,
    F_PWRITE,
    F_FSYNC,
    F_FDATASYNC,
    F_SYNCFS,
    F_RENAME,
    F_RENAMEAT,
    F_LINKAT,
    F_FTRUNCATE,
    F_COPY,
    F_CLOSE,
    F_FLOCK,
    F_FCHMOD,
    F_FCHOWN,
    F_UNLINK,
    F_FSETXATTR,
    F_COUNT
};
// The names FI_FUNC is compared against, which the report also prints. F_COPY is named
// copy_file_range.
static const char* FAMILIES[F_COUNT] = {
    "open",      "openat", "read",   "pread",    "write",  "pwrite",    "fsync",
    "fdatasync", "syncfs", "rename", "renameat", "linkat", "ftruncate", "copy_file_range",
    "close",     "flock",  "fchmod", "fchown",   "unlink", "fsetxattr"};

// Count of in-scope calls per family, shared by all threads. The atomic add gives each call its
// own 1-based number.
static atomic_long counts[F_COUNT];
// -1 means no family fails and calls are only counted. It is set when FI_FUNC equals one of the
// names.
static int target = -1;
// 0 never fires, because counts start at 1. A non-numeric FI_N also gives 0.
static long nth = 0;
static int fault_errno = EIO;
// At most 16 prefixes; any more are dropped. The pointers point into one strdup copy that is kept
// for the whole process.
static char* scopes[16];
static int nscopes = 0;
// Set by the first fault, so the fault fires at most once in a process.
static atomic_int fired;
// Makes sure read_settings runs once, even when threads make their first calls at the same time.
static pthread_once_t once = PTHREAD_ONCE_INIT;
// The threads that made counted calls (the first 64).
static atomic_int threads[64];
// Slots claimed so far. It may pass 64; the report clamps it.
static atomic_int nthreads;

// Reads the FI_ settings from the environment once, on the first in-scope check.
static void read_settings(void) {
    const char* s = getenv("FI_SCOPE");
    if (s && *s) {
        char* copy = strdup(s);
        // strtok treats runs of colons as one, so "/a::/b" gives two prefixes.
        for (char* tok = strtok(copy, ":"); tok && nscopes < 16; tok = strtok(NULL, ":"))
            scopes[nscopes++] = tok;
    }
    const char* f = getenv("FI_FUNC");
    // An unknown name leaves target at -1, so calls are counted but never failed.
    if (f)
        for (int i = 0; i < F_COUNT; ++i)
            if (!strcmp(f, FAMILIES[i])) target = i;
    const char* n = getenv("FI_N");
    if (n) nth = atol(n);
    const char* e = getenv("FI_ERRNO");
    if (e) {
        // Three errno names are known by name; any other text is read as a number.
        if (!strcmp(e, "EIO"))
            fault_errno = EIO;
        else if (!strcmp(e, "ENOSPC"))
            fault_errno = ENOSPC;
        else if (!strcmp(e, "EDQUOT"))
            fault_errno = EDQUOT;
        else
            fault_errno = atoi(e);
    }
}

// Every path check calls this, so the settings are read before the first count.
static void init(void) {
    pthread_once(&once, read_settings);
}

static int in_scope_path(const char* path) {
    init();
    // A null path is never in scope.
    if (!path) return 0;
    char buf[4096];
    // A relative path is joined to the current folder, so the prefixes are compared with absolute
    // paths.
    if (path[0] != '/') {
        // Leaves room for the added slash; snprintf cuts a path that is too long.
        if (!getcwd(buf, sizeof buf - 2)) return 0;
        size_t l = strlen(buf);
        snprintf(buf + l, sizeof buf - l, "/%s", path);
        path = buf;
    }
    for (int i = 0; i < nscopes; ++i)
        if (!strncmp(path, scopes[i], strlen(scopes[i]))) return 1;
    return 0;
}

// Gives the path behind a descriptor through its /proc/self/fd link. Returns 0 when the link
// cannot be read, and that call is then neither counted nor failed.
static int fd_path(int fd, char* out, size_t size) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // Puts errno back after readlink, so an unreadable link does not change the errno the wrapped
    // call's caller sees.
    int saved = errno;
    ssize_t r = readlink(link, out, size - 1);
    errno = saved;
    if (r < 0) return 0;
    // readlink does not add a terminator; reading at most size - 1 bytes leaves room for it.
    out[r] = 0;
    return 1;
}

static int in_scope_fd(int fd) {
    char p[4096];
    return fd_path(fd, p, sizeof p) && in_scope_path(p);
}

// The path an *at call names. An absolute path, or one relative to AT_FDCWD, is taken as is;
// otherwise it is joined to the path of dirfd.
static int at_path(int dirfd, const char* path, char* out, size_t size) {
    if (!path) return 0;
    if (path[0] == '/' || dirfd == AT_FDCWD) {
        snprintf(out, size, "%s", path);
        return 1;
    }
    char d[4096];
    if (!fd_path(dirfd, d, sizeof d)) return 0;
    snprintf(out, size, "%s/%s", d, path);
    return 1;
}

// Stores the calling thread's kernel id in the next slot unless one of the known slots already
// holds it. Threads past the 64th are counted but not stored.
static void note_thread(void) {
    const int tid = (int)syscall(SYS_gettid);
    const int known = atomic_load(&nthreads);
    for (int i = 0; i < known && i < 64; ++i)
        if (atomic_load(&threads[i]) == tid) return;
    const int slot = atomic_fetch_add(&nthreads, 1);
    if (slot < 64) atomic_store(&threads[slot], tid);
}

// Counts an in-scope call; true when this one is to fail.
static int hit(int family, const char* what) {
    note_thread();
    // c is this call's 1-based number in its family; with FI_N=3 the third in-scope write has c ==
    // 3.
    long c = atomic_fetch_add(&counts[family], 1) + 1;
    // The fault fires only for the chosen family at its nth call. The exchange lets exactly one
    // thread win.
    if (family == target && c == nth && !atomic_exchange(&fired, 1)) {
        const char* log = getenv("FI_LOG");
        if (log) {
            FILE* f = fopen(log, "a");
            if (f) {
                // An example line is "write #3 errno=5 on /music/a.mp3", since EIO is 5 on Linux.
                fprintf(f, "%s #%ld errno=%d on %s\n", FAMILIES[family], c, fault_errno,
                        what ? what : "?");
                fclose(f);
            }
        }
        const char* action = getenv("FI_ACTION");
        // SIGKILL cannot be caught, so the process dies before the real call. The report
        // destructor then never runs, and no counts are written.
        if (action && !strcmp(action, "kill")) raise(SIGKILL);
        // Tells the wrapper to fail this call, or to change its bytes under flip.
        return 1;
    }
    return 0;
}

// Runs at normal exit: one "name count" line per family, then the thread line, appended to
// FI_COUNTS.
__attribute__((destructor)) static void report(void) {
    const char* out = getenv("FI_COUNTS");
    if (!out) return;
    FILE* f = fopen(out, "a");
    if (!f) return;
    for (int i = 0; i < F_COUNT; ++i) fprintf(f, "%s %ld\n", FAMILIES[i], atomic_load(&counts[i]));
    const int n = atomic_load(&nthreads);
    // Only 64 slots exist, so more threads are reported as 64.
    fprintf(f, "threads %d\n", n < 64 ? n : 64);
    fclose(f);
}

// The real function, looked up once; threads that race to look it up find
// the same one.
#define REAL(name, ret, ...)                                                 \
    static ret (*resolved)(__VA_ARGS__) = NULL;                              \
    ret (*real)(__VA_ARGS__) = __atomic_load_n(&resolved, __ATOMIC_ACQUIRE); \
    if (!real) {                                                             \
        real = (ret(*)(__VA_ARGS__))dlsym(RTLD_NEXT, name);                  \
        __atomic_store_n(&resolved, real, __ATOMIC_RELEASE);                 \
    }

// The shared body of wrappers that take a descriptor. It resolves the path, checks the scope and
// counts the call, and on the chosen call returns -1 with the chosen errno.
#define FAIL_FD(family, fd)                                                       \
    do {                                                                          \
        char _p[4096];                                                            \
        if (fd_path(fd, _p, sizeof _p) && in_scope_path(_p) && hit(family, _p)) { \
            errno = fault_errno;                                                  \
            return -1;                                                            \
        }                                                                         \
    } while (0)

// open takes a mode only with O_CREAT or O_TMPFILE. O_TMPFILE includes O_DIRECTORY's bit, so the
// whole mask is compared.
static int need_mode(int flags) {
    return (flags & O_CREAT) || ((flags & O_TMPFILE) == O_TMPFILE);
}

// Reads the optional mode only when the flags promise one, then always passes it on. Both open
// names count as F_OPEN.
#define OPEN_IMPL(sym)                                  \
    int sym(const char* path, int flags, ...) {         \
        mode_t mode = 0;                                \
        if (need_mode(flags)) {                         \
            va_list ap;                                 \
            va_start(ap, flags);                        \
            mode = va_arg(ap, mode_t);                  \
            va_end(ap);                                 \
        }                                               \
        REAL(#sym, int, const char*, int, ...);         \
        if (in_scope_path(path) && hit(F_OPEN, path)) { \
            errno = fault_errno;                        \
            return -1;                                  \
        }                                               \
        return real(path, flags, mode);                 \
    }
// Both names are wrapped, so code that links to either one is caught.
OPEN_IMPL(open)
OPEN_IMPL(open64)

#define OPENAT_IMPL(sym)                                                      \
    int sym(int dirfd, const char* path, int flags, ...) {                    \
        mode_t mode = 0;                                                      \
        if (need_mode(flags)) {                                               \
            va_list ap;                                                       \
            va_start(ap, flags);                                              \
            mode = va_arg(ap, mode_t);                                        \
            va_end(ap);                                                       \
        }                                                                     \
        REAL(#sym, int, int, const char*, int, ...);                          \
        char full[4096];                                                      \
        if (at_path(dirfd, path, full, sizeof full) && in_scope_path(full) && \
            hit(F_OPENAT, full)) {                                            \
            errno = fault_errno;                                              \
            return -1;                                                        \
        }                                                                     \
        return real(dirfd, path, flags, mode);                                \
    }
OPENAT_IMPL(openat)
OPENAT_IMPL(openat64)

int __open_2(const char* path, int flags) {
    // These fortified entry points have no mode argument. They forward to the wrappers in this
    // file so their calls are counted the same way.
    return open(path, flags);
}
int __open64_2(const char* path, int flags) {
    return open64(path, flags);
}
int __openat_2(int d, const char* path, int flags) {
    return openat(d, path, flags);
}
int __openat64_2(int d, const char* path, int flags) {
    return openat64(d, path, flags);
}

// Every in-scope read counts, including reads of files the program only inspects.
ssize_t read(int fd, void* buf, size_t n) {
    REAL("read", ssize_t, int, void*, size_t);
    FAIL_FD(F_READ, fd);
    return real(fd, buf, n);
}
// The fortified variant drops its buffer-length argument and goes through the read wrapper.
ssize_t __read_chk(int fd, void* buf, size_t n, size_t buflen) {
    (void)buflen;
    return read(fd, buf, n);
}
// pread counts in its own family, apart from read.
#define PREAD_IMPL(sym)                                   \
    ssize_t sym(int fd, void* buf, size_t n, off_t off) { \
        REAL(#sym, ssize_t, int, void*, size_t, off_t);   \
        FAIL_FD(F_PREAD, fd);                             \
        return real(fd, buf, n, off);                     \
    }
PREAD_IMPL(pread)
PREAD_IMPL(pread64)
ssize_t __pread_chk(int fd, void* b, size_t n, off_t o, size_t l) {
    (void)l;
    return pread(fd, b, n, o);
}
ssize_t __pread64_chk(int fd, void* b, size_t n, off_t o, size_t l) {
    (void)l;
    return pread64(fd, b, n, o);
}

// Reads FI_ACTION each time instead of caching it.
static int flip_action(void) {
    const char* action = getenv("FI_ACTION");
    return action && !strcmp(action, "flip");
}
// A copy of `buf` with its middle byte changed (the caller frees it).
static void* flipped(const void* buf, size_t n) {
    // Allocates at least one byte, so n = 0 never asks malloc for zero bytes.
    unsigned char* c = malloc(n ? n : 1);
    if (c && n) {
        memcpy(c, buf, n);
        // For n = 5 the byte at index 2 changes; for n = 1, index 0. XOR with a nonzero constant
        // always changes the byte.
        c[n / 2] ^= 0x5A;
    }
    return c;
}
// Under flip, the real write gets the changed copy and its result is returned as is, so the caller
// sees the usual byte count.
ssize_t write(int fd, const void* buf, size_t n) {
    REAL("write", ssize_t, int, const void*, size_t);
    char p[4096];
    if (fd_path(fd, p, sizeof p) && in_scope_path(p) && hit(F_WRITE, p)) {
        if (flip_action() && n) {
            void* c = flipped(buf, n);
            ssize_t r = real(fd, c, n);
            free(c);
            return r;
        }
        errno = fault_errno;
        return -1;
    }
    return real(fd, buf, n);
}
// The same as write, at an offset, counted as F_PWRITE.
#define PWRITE_IMPL(sym)                                                        \
    ssize_t sym(int fd, const void* buf, size_t n, off_t off) {                 \
        REAL(#sym, ssize_t, int, const void*, size_t, off_t);                   \
        char p[4096];                                                           \
        if (fd_path(fd, p, sizeof p) && in_scope_path(p) && hit(F_PWRITE, p)) { \
            if (flip_action() && n) {                                           \
                void* c = flipped(buf, n);                                      \
                ssize_t r = real(fd, c, n, off);                                \
                free(c);                                                        \
                return r;                                                       \
            }                                                                   \
            errno = fault_errno;                                                \
            return -1;                                                          \
        }                                                                       \
        return real(fd, buf, n, off);                                           \
    }
PWRITE_IMPL(pwrite)
PWRITE_IMPL(pwrite64)

int fsync(int fd) {
    // The sync calls each have their own family, so a test can fail fsync apart from fdatasync.
    REAL("fsync", int, int);
    FAIL_FD(F_FSYNC, fd);
    return real(fd);
}
int fdatasync(int fd) {
    REAL("fdatasync", int, int);
    FAIL_FD(F_FDATASYNC, fd);
    return real(fd);
}
// syncfs is counted by the path of the descriptor it is given.
int syncfs(int fd) {
    REAL("syncfs", int, int);
    FAIL_FD(F_SYNCFS, fd);
    return real(fd);
}

// Counted when either path is in scope; the log names the new path.
int rename(const char* a, const char* b) {
    REAL("rename", int, const char*, const char*);
    if ((in_scope_path(a) || in_scope_path(b)) && hit(F_RENAME, b)) {
        errno = fault_errno;
        return -1;
    }
    return real(a, b);
}
// Only the destination decides scope here, unlike rename.
int renameat(int da, const char* a, int db, const char* b) {
    REAL("renameat", int, int, const char*, int, const char*);
    char full[4096];
    if (at_path(db, b, full, sizeof full) && in_scope_path(full) && hit(F_RENAMEAT, full)) {
        errno = fault_errno;
        return -1;
    }
    return real(da, a, db, b);
}
// Counted as F_RENAMEAT together with renameat; the flags pass through unchanged.
int renameat2(int da, const char* a, int db, const char* b, unsigned flags) {
    REAL("renameat2", int, int, const char*, int, const char*, unsigned);
    char full[4096];
    if (at_path(db, b, full, sizeof full) && in_scope_path(full) && hit(F_RENAMEAT, full)) {
        errno = fault_errno;
        return -1;
    }
    return real(da, a, db, b, flags);
}
// The destination path decides scope, as with renameat.
int linkat(int da, const char* a, int db, const char* b, int flags) {
    REAL("linkat", int, int, const char*, int, const char*, int);
    char full[4096];
    if (at_path(db, b, full, sizeof full) && in_scope_path(full) && hit(F_LINKAT, full)) {
        errno = fault_errno;
        return -1;
    }
    return real(da, a, db, b, flags);
}
// Both ftruncate names count as F_FTRUNCATE.
#define FTRUNC_IMPL(sym)             \
    int sym(int fd, off_t len) {     \
        REAL(#sym, int, int, off_t); \
        FAIL_FD(F_FTRUNCATE, fd);    \
        return real(fd, len);        \
    }
FTRUNC_IMPL(ftruncate)
FTRUNC_IMPL(ftruncate64)

ssize_t copy_file_range(int in, loff_t* oi, int out, loff_t* oo, size_t n, unsigned flags) {
    // Only the destination descriptor decides scope; reading from an in-scope file does not count.
    REAL("copy_file_range", ssize_t, int, loff_t*, int, loff_t*, size_t, unsigned);
    FAIL_FD(F_COPY, out);
    return real(in, oi, out, oo, n, flags);
}

// The path must be read before the real close, because the /proc link is gone afterwards.
int close(int fd) {
    REAL("close", int, int);
    char p[4096];
    if (fd_path(fd, p, sizeof p) && in_scope_path(p) && hit(F_CLOSE, p)) {
        // The descriptor is released even on the failed call, so a retried close would hit
        // whatever now holds that number.
        real(fd);
        errno = fault_errno;
        return -1;
    }
    return real(fd);
}
// flock counts by the locked file's path.
int flock(int fd, int op) {
    REAL("flock", int, int, int);
    FAIL_FD(F_FLOCK, fd);
    return real(fd, op);
}
int fchmod(int fd, mode_t m) {
    REAL("fchmod", int, int, mode_t);
    FAIL_FD(F_FCHMOD, fd);
    return real(fd, m);
}
int fchown(int fd, uid_t u, gid_t g) {
    REAL("fchown", int, int, uid_t, gid_t);
    FAIL_FD(F_FCHOWN, fd);
    return real(fd, u, g);
}
// unlink is path-based; a relative path is resolved against the current folder.
int unlink(const char* p) {
    REAL("unlink", int, const char*);
    if (in_scope_path(p) && hit(F_UNLINK, p)) {
        errno = fault_errno;
        return -1;
    }
    return real(p);
}
// Only the fd-based form of setting extended attributes is wrapped.
int fsetxattr(int fd, const char* n, const void* v, size_t s, int fl) {
    REAL("fsetxattr", int, int, const char*, const void*, size_t, int);
    FAIL_FD(F_FSETXATTR, fd);
    return real(fd, n, v, s, fl);
}

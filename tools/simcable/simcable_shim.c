// Simulated UPS cable: an LD_PRELOAD library that turns /dev/ttyS1../dev/ttyS7
// (COM2..COM8) into pseudo-terminals whose modem lines live in a state file
// under $KAL_SIMCABLE_DIR, shared with the `simcable` control tool.
//
// Pseudo-terminals keep real termios (so tcgetattr/tcsetattr, which glibc
// implements with direct system calls, work unchanged), but have no modem
// lines: TIOCMGET/TIOCMSET/TIOCMBIS/TIOCMBIC/TIOCSBRK/TIOCCBRK/TIOCEXCL are
// answered here from the state file instead.
//
// /dev/ttyS0 is this machine's console: it is refused with EACCES, always,
// whether or not the simulation is configured.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

// ttyS1..ttyS7 are simulated. The COM number is n + 1, so /dev/ttyS1 is COM2 and its files are
// COM2.state, COM2.log and COM2.reads.
#define FIRST_SIM_TTY 1
#define LAST_SIM_TTY 7
// The console's device number, so is_console_device also catches symlinks and other nodes for the
// same device.
#define CONSOLE_MAJOR 4
#define CONSOLE_MINOR 64
// Bounds the openers list in the state file. open_sim refuses a 17th concurrent opener with
// EMFILE, and parse_state reads at most 16 pids.
#define MAX_OPENERS 16

// ---------------------------------------------------------------- real calls

typedef int (*open_fn)(const char*, int, ...);
typedef int (*openat_fn)(int, const char*, int, ...);
typedef int (*open2_fn)(const char*, int);
typedef int (*openat2_fn)(int, const char*, int);
typedef FILE* (*fopen_fn)(const char*, const char*);
typedef int (*close_fn)(int);
typedef int (*ioctl_fn)(int, unsigned long, ...);
typedef int (*tcsetattr_fn)(int, int, const struct termios*);
typedef int (*unlink_fn)(const char*);
typedef int (*unlinkat_fn)(int, const char*, int);
typedef int (*stat_fn)(const char*, struct stat*);
typedef int (*fstatat_fn)(int, const char*, struct stat*, int);
typedef int (*statx_fn)(int, const char*, int, unsigned int, struct statx*);
typedef int (*access_fn)(const char*, int);
typedef int (*faccessat_fn)(int, const char*, int, int);

// Finds the next definition after this library (usually libc). It aborts when none exists, since
// the wrapper would have nothing to forward to.
static void* real(const char* name)
{
    void* f = dlsym(RTLD_NEXT, name);
    if (!f) {
        fprintf(stderr, "simcable: %s not found\n", name);
        abort();
    }
    return f;
}

// Resolves the real function once per wrapper, on its first call, and keeps it in a function-local
// static.
#define REAL(type, name) \
    static type real_##name; \
    if (!real_##name) real_##name = (type)real(#name)

// The shim's own file access goes straight to the kernel, never through the
// wrappers below.
static int sys_open(const char* path, int flags, mode_t mode)
{
    // Uses the raw system call so the shim's own opens skip the open and openat wrappers.
    // O_CLOEXEC keeps state file descriptors out of programs the process execs.
    return (int)syscall(SYS_openat, AT_FDCWD, path, flags | O_CLOEXEC, mode);
}

// Raw close is needed because close_sim runs with g_mutex held: the close wrapper would lock the
// non-recursive g_mutex again and deadlock.
static int sys_close(int fd) { return (int)syscall(SYS_close, fd); }

static int sys_ioctl(int fd, unsigned long req, void* arg) { return (int)syscall(SYS_ioctl, fd, req, arg); }

// ------------------------------------------------------------ configuration

static const char* sim_dir(void)
{
    // An unset or empty KAL_SIMCABLE_DIR turns the simulation off. Sim ports then fail with ENOENT
    // and lock files are not redirected.
    const char* d = getenv("KAL_SIMCABLE_DIR");
    return (d && *d) ? d : NULL;
}

// Number n of /dev/ttySn for the exact names the shim handles, else -1.
static int tty_number(const char* path)
{
    // Only a single digit after the prefix counts: "/dev/ttyS1" gives 1, while "/dev/ttyS10",
    // "/dev/ttyS" and relative names give -1.
    if (!path || strncmp(path, "/dev/ttyS", 9) != 0) return -1;
    const char* p = path + 9;
    if (p[0] < '0' || p[0] > '9' || p[1] != '\0') return -1;
    return p[0] - '0';
}

static int is_console_device(const struct stat* st)
{
    return S_ISCHR(st->st_mode) && major(st->st_rdev) == CONSOLE_MAJOR && minor(st->st_rdev) == CONSOLE_MINOR;
}

// True when path names the console port, by name or by device number
// (symlinks, other names for the same node).
static int is_console_path(int dirfd, const char* path)
{
    // ttyS0 is refused by name first. Otherwise the path is stat'ed relative to dirfd, following
    // symlinks, through the raw system call so the stat wrappers are not entered.
    if (tty_number(path) == 0) return 1;
    struct stat st;
    if (syscall(SYS_newfstatat, dirfd, path, &st, 0) == 0 && is_console_device(&st)) return 1;
    return 0;
}

// ----------------------------------------------------------------- the state

typedef struct {
    // present, busy, status_fail and the inputs cts, dcd, dsr, ri come from the control tool. The
    // shim changes the outputs dtr, rts, brk, the excl and hupcl flags, the read counters and the
    // openers list.
    int present, busy, status_fail;
    int cts, dcd, dsr, ri;
    int dtr, rts, brk;
    int hupcl, excl, trace_reads;
    int openers[MAX_OPENERS];
    int nopeners;
    long long last_read_ms, reads;
    long long shim_cpu_ns;  // CPU time spent in this shim's modem ioctls on the port
} port_state;

// Wall-clock milliseconds since the epoch, for log lines and last_read_ms.
static long long now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

static void state_path(char* buf, size_t n, int com, const char* ext)
{
    // For example, directory /tmp/sim, com 2 and ext "state" give "/tmp/sim/COM2.state".
    snprintf(buf, n, "%s/COM%d.%s", sim_dir(), com, ext);
}

static void parse_state(const char* text, port_state* s)
{
    // Missing keys read as 0, except hupcl, which defaults to 1 like a new terminal. Unknown keys
    // and keys of 32 or more characters are skipped.
    memset(s, 0, sizeof *s);
    s->hupcl = 1;
    const char* line = text;
    while (line && *line) {
        const char* eq = strchr(line, '=');
        const char* nl = strchr(line, '\n');
        if (eq && (!nl || eq < nl)) {
            char key[32] = {0};
            size_t kl = (size_t)(eq - line);
            if (kl < sizeof key) {
                memcpy(key, line, kl);
                const char* v = eq + 1;
                // atoll stops at the newline, so the value is only the rest of this line;
                // non-numbers read as 0.
                long long val = atoll(v);
// Expands into an else-if chain after "if (0) {}", one branch per int field.
#define KEY(k) else if (strcmp(key, #k) == 0) s->k = (int)val;
                if (0) {}
                KEY(present) KEY(busy) KEY(status_fail) KEY(cts) KEY(dcd) KEY(dsr) KEY(ri)
                KEY(dtr) KEY(rts) KEY(brk) KEY(hupcl) KEY(excl) KEY(trace_reads)
#undef KEY
                else if (strcmp(key, "last_read_ms") == 0) s->last_read_ms = val;
                else if (strcmp(key, "reads") == 0) s->reads = val;
                else if (strcmp(key, "shim_cpu_ns") == 0) s->shim_cpu_ns = val;
                else if (strcmp(key, "openers") == 0) {
                    // A comma list such as "openers=120,0,345" keeps 120 and 345, because pids of
                    // 0 or less are dropped. It stops at 16 entries or at the end of the line.
                    const char* p = v;
                    while (*p && *p != '\n' && s->nopeners < MAX_OPENERS) {
                        int pid = atoi(p);
                        if (pid > 0) s->openers[s->nopeners++] = pid;
                        while (*p && *p != ',' && *p != '\n') p++;
                        if (*p == ',') p++;
                    }
                }
            }
        }
        // A last line without a newline ends the loop after it is parsed.
        line = nl ? nl + 1 : NULL;
    }
}

static int format_state(char* buf, size_t n, const port_state* s)
{
    // Writes every field in the key=value form parse_state reads, with openers last as a comma
    // list, so a read-modify-write keeps all keys.
    int len = snprintf(buf, n,
        "present=%d\nbusy=%d\nstatus_fail=%d\ncts=%d\ndcd=%d\ndsr=%d\nri=%d\n"
        "dtr=%d\nrts=%d\nbrk=%d\nhupcl=%d\nexcl=%d\ntrace_reads=%d\n"
        "last_read_ms=%lld\nreads=%lld\nshim_cpu_ns=%lld\nopeners=",
        s->present, s->busy, s->status_fail, s->cts, s->dcd, s->dsr, s->ri, s->dtr, s->rts, s->brk,
        s->hupcl, s->excl, s->trace_reads, s->last_read_ms, s->reads, s->shim_cpu_ns);
    for (int i = 0; i < s->nopeners && len < (int)n; i++)
        len += snprintf(buf + len, n - (size_t)len, "%s%d", i ? "," : "", s->openers[i]);
    if (len < (int)n) len += snprintf(buf + len, n - (size_t)len, "\n");
    return len;
}

// Opens and locks the state file of COMn; -1 when the port has no state file,
// which means the cable tool never set it up: the port does not exist.
static int lock_state(int com, port_state* s)
{
    char path[4096], buf[2048];
    state_path(path, sizeof path, com, "state");
    // No O_CREAT, so only the control tool creates state files; a missing file means the port does
    // not exist.
    int fd = sys_open(path, O_RDWR, 0);
    if (fd < 0) return -1;
    // The exclusive flock serialises every process's read-modify-write of one port. It is held
    // until unlock_state.
    if (flock(fd, LOCK_EX) != 0) {
        sys_close(fd);
        return -1;
    }
    // pread reads from offset 0 whatever the file position is. An empty or failed read parses as
    // defaults, where present is 0, so the port counts as absent.
    ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
    buf[n > 0 ? n : 0] = '\0';
    parse_state(buf, s);
    return fd;
}

// A null s means nothing changed and nothing is written. Otherwise the full text is written from
// offset 0, then the file is truncated to that length so the tail of a longer earlier text does
// not survive.
static void unlock_state(int fd, const port_state* s)
{
    if (s) {
        char buf[2048];
        int len = format_state(buf, sizeof buf, s);
        if (pwrite(fd, buf, (size_t)len, 0) == len) {
            if (ftruncate(fd, len) != 0) { /* the next write fixes the length */ }
        }
    }
    flock(fd, LOCK_UN);
    sys_close(fd);
}

static void program_name(char* buf, size_t n)
{
    // The kernel's short program name; its trailing newline is cut at the first '\n'.
    int fd = sys_open("/proc/self/comm", O_RDONLY, 0);
    ssize_t r = fd >= 0 ? read(fd, buf, n - 1) : -1;
    if (fd >= 0) sys_close(fd);
    if (r <= 0) r = 0;
    buf[r] = '\0';
    char* nl = strchr(buf, '\n');
    if (nl) *nl = '\0';
}

// O_APPEND keeps the lines of several processes from overwriting each other. Errors are dropped
// silently.
static void append_line(int com, const char* ext, const char* text)
{
    char path[4096];
    state_path(path, sizeof path, com, ext);
    int fd = sys_open(path, O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd < 0) return;
    if (write(fd, text, strlen(text)) < 0) { /* the log is best effort */ }
    sys_close(fd);
}

// One line of the event log: "<epoch s.ms> <local date time.ms> COMn <text> by <prog>[<pid>]".
static void log_event(int com, const char* fmt, ...)
{
    long long ms = now_ms();
    time_t secs = (time_t)(ms / 1000);
    struct tm tm;
    localtime_r(&secs, &tm);
    char when[64], what[512], prog[64], line[768];
    strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(what, sizeof what, fmt, ap);
    va_end(ap);
    program_name(prog, sizeof prog);
    // The milliseconds appear in both stamps: for ms = 5123 the line starts "5.123" and the local
    // time ends in ".123".
    snprintf(line, sizeof line, "%lld.%03lld %s.%03lld COM%d %s by %s[%d]\n", ms / 1000, ms % 1000, when, ms % 1000,
             com, what, prog, (int)getpid());
    append_line(com, "log", line);
}

// The level is normalised to 0 or 1, and only a real change is logged and stored. For example,
// asking for 5 when dtr is 1 changes nothing and logs nothing.
static void set_output(int com, int* field, const char* name, int level, const char* cause)
{
    level = level ? 1 : 0;
    if (*field == level) return;
    log_event(com, "%s %d->%d via %s", name, *field, level, cause);
    *field = level;
}

// kill with signal 0 only probes. Any error other than ESRCH, such as EPERM for another user's
// process, counts as alive.
static int opener_alive(int pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

// A process that ended without closing the port (killed): the kernel would
// have closed it at its exit, dropping DTR/RTS when HUPCL was set.
static void reap_dead_openers(int com, port_state* s)
{
    // Compacts the list in place and keeps the order of the surviving pids.
    int kept = 0;
    for (int i = 0; i < s->nopeners; i++) {
        if (opener_alive(s->openers[i])) s->openers[kept++] = s->openers[i];
        else log_event(com, "opener %d gone without closing (noticed now)", s->openers[i]);
    }
    int lost = kept < s->nopeners;
    s->nopeners = kept;
    // The last-close effects apply only when this pass removed someone and nobody is left. A port
    // that already had no openers is not touched again.
    if (lost && kept == 0) {
        if (s->hupcl) {
            set_output(com, &s->dtr, "DTR", 0, "last close with HUPCL");
            set_output(com, &s->rts, "RTS", 0, "last close with HUPCL");
        }
        set_output(com, &s->brk, "BRK", 0, "last close");
        s->excl = 0;
    }
}

// ------------------------------------------------------------ open sim ports

typedef struct {
    // fd is the pseudo-terminal slave handed to the caller. master is the other end, which the
    // shim keeps open while the port is open. pid marks the owning process, so entries inherited
    // across fork are seen as free and are ignored by find_fd.
    int used, fd, master, com, pid;
} sim_fd;

// Shared by every thread and guarded by g_mutex. Entries of other processes count as free slots.
static sim_fd g_fds[64];
static pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;

static sim_fd* find_fd(int fd)
{
    for (size_t i = 0; i < sizeof g_fds / sizeof g_fds[0]; i++)
        if (g_fds[i].used && g_fds[i].fd == fd && g_fds[i].pid == getpid()) return &g_fds[i];
    return NULL;
}

static int hupcl_of(int fd)
{
    struct termios t;
    // If the terminal settings cannot be read, HUPCL is taken as set.
    if (sys_ioctl(fd, TCGETS, &t) != 0) return 1;
    return (t.c_cflag & HUPCL) ? 1 : 0;
}

// Keeps the port's saved HUPCL in the state file, as a real port keeps its
// termios between opens.
static void remember_hupcl(sim_fd* e)
{
    port_state s;
    int sfd = lock_state(e->com, &s);
    if (sfd < 0) return;
    int h = hupcl_of(e->fd);
    if (h != s.hupcl) log_event(e->com, "HUPCL %d->%d", s.hupcl, h);
    s.hupcl = h;
    unlock_state(sfd, &s);
}

static int open_sim(int com, int flags)
{
    if (!sim_dir()) {
        errno = ENOENT;
        return -1;
    }
    port_state s;
    int sfd = lock_state(com, &s);
    if (sfd < 0) {
        errno = ENOENT;
        return -1;
    }
    // Dead openers are reaped before the checks, so a killed process does not keep the port busy
    // or exclusive.
    reap_dead_openers(com, &s);
    int err = 0;
    // The first matching reason wins: absent, busy, exclusive with another opener, or full.
    if (!s.present) err = ENOENT;
    else if (s.busy) err = EBUSY;
    else if (s.excl && s.nopeners > 0) err = EBUSY;
    else if (s.nopeners >= MAX_OPENERS) err = EMFILE;
    if (err) {
        log_event(com, "open refused: %s", err == ENOENT ? "port absent" : strerror(err));
        unlock_state(sfd, &s);
        errno = err;
        return -1;
    }

    // /dev/ptmx is opened through the raw call, not the open wrapper. TIOCSPTLCK with 0 unlocks
    // the slave, and TIOCGPTN gives its number n for /dev/pts/n.
    int master = sys_open("/dev/ptmx", O_RDWR | O_NOCTTY, 0);
    int unlock = 0, ptn = -1, slave = -1;
    if (master >= 0 && sys_ioctl(master, TIOCSPTLCK, &unlock) == 0 && sys_ioctl(master, TIOCGPTN, &ptn) == 0) {
        char name[64];
        snprintf(name, sizeof name, "/dev/pts/%d", ptn);
        // O_CREAT, O_EXCL and O_TRUNC mean nothing for a terminal and are dropped. O_NOCTTY keeps
        // the pty from becoming the controlling terminal. The caller's access mode and O_NONBLOCK
        // are kept.
        slave = (int)syscall(SYS_openat, AT_FDCWD, name, (flags & ~(O_CREAT | O_EXCL | O_TRUNC)) | O_NOCTTY, 0);
    }
    if (slave < 0) {
        // Falls back to EIO when no errno was left by the failed steps.
        err = errno ? errno : EIO;
        if (master >= 0) sys_close(master);
        log_event(com, "open failed: no pseudo-terminal (%s)", strerror(err));
        unlock_state(sfd, &s);
        errno = err;
        return -1;
    }

    // A real port keeps its termios between opens; a new pseudo-terminal
    // starts with HUPCL set, so carry the saved flag over.
    struct termios t;
    if (sys_ioctl(slave, TCGETS, &t) == 0) {
        t.c_cflag = s.hupcl ? (t.c_cflag | HUPCL) : (t.c_cflag & ~(tcflag_t)HUPCL);
        sys_ioctl(slave, TCSETS, &t);
    }

    char how[64];
    // For example, O_RDWR | O_NONBLOCK is logged as "read/write, non-blocking".
    snprintf(how, sizeof how, "%s%s", (flags & O_ACCMODE) == O_RDONLY ? "read" : (flags & O_ACCMODE) == O_WRONLY ? "write" : "read/write",
             (flags & O_NONBLOCK) ? ", non-blocking" : "");
    // com - 1 turns the COM number back into the ttyS number the caller used.
    log_event(com, "open (%s) as /dev/ttyS%d", how, com - 1);
    // The serial driver raises DTR and RTS when the first opener arrives.
    if (s.nopeners == 0) {
        set_output(com, &s.dtr, "DTR", 1, "open");
        set_output(com, &s.rts, "RTS", 1, "open");
    }
    // There is room, because an open with 16 openers was already refused with EMFILE.
    s.openers[s.nopeners++] = (int)getpid();
    // The state lock is released before g_mutex is taken. close_sim takes them in the other order
    // (g_mutex, then flock), so neither path waits on one lock while holding the other.
    unlock_state(sfd, &s);

    pthread_mutex_lock(&g_mutex);
    sim_fd* e = NULL;
    for (size_t i = 0; i < sizeof g_fds / sizeof g_fds[0]; i++)
        if (!g_fds[i].used || g_fds[i].pid != getpid()) {
            e = &g_fds[i];
            break;
        }
    if (e) *e = (sim_fd){1, slave, master, com, (int)getpid()};
    pthread_mutex_unlock(&g_mutex);
    if (!e) {
        sys_close(slave);
        sys_close(master);
        errno = EMFILE;
        return -1;
    }
    return slave;
}

// Close of a simulated port: what the serial driver does on the last close.
static void close_sim(sim_fd* e, const char* why)
{
    // Reads HUPCL while the descriptor is still open; the close wrapper calls the real close only
    // after this returns.
    int h = hupcl_of(e->fd);
    port_state s;
    int sfd = lock_state(e->com, &s);
    if (sfd >= 0) {
        int kept = 0, mine = 0;
        for (int i = 0; i < s.nopeners; i++) {
            // Removes a single entry for this pid, since one process may have the port open more
            // than once.
            if (!mine && s.openers[i] == e->pid) mine = 1;
            else s.openers[kept++] = s.openers[i];
        }
        s.nopeners = kept;
        log_event(e->com, "%s (HUPCL %s)", why, h ? "set" : "clear");
        s.hupcl = h;
        // Same as a kernel last close: with HUPCL, DTR and RTS drop; BRK always clears, and
        // exclusive mode ends.
        if (kept == 0) {
            if (h) {
                set_output(e->com, &s.dtr, "DTR", 0, "last close with HUPCL");
                set_output(e->com, &s.rts, "RTS", 0, "last close with HUPCL");
            }
            set_output(e->com, &s.brk, "BRK", 0, "last close");
            s.excl = 0;
        }
        unlock_state(sfd, &s);
    }
    // Closes only the master end; the slave descriptor is left to the caller's real close.
    sys_close(e->master);
    e->used = 0;
}

static void forget_fd(int fd, const char* why);

// The kernel closes what a process leaves open when it exits.
__attribute__((destructor)) static void close_all_at_exit(void)
{
    // Runs at normal exit or unload and treats every descriptor of this process as closed.
    // Processes that are killed skip it, and reap_dead_openers covers them.
    pthread_mutex_lock(&g_mutex);
    for (size_t i = 0; i < sizeof g_fds / sizeof g_fds[0]; i++)
        if (g_fds[i].used && g_fds[i].pid == getpid()) forget_fd(g_fds[i].fd, "closed at process exit");
    pthread_mutex_unlock(&g_mutex);
}

// ------------------------------------------------------------- modem ioctls

// A simulated status read costs far more than a real one (a locked state
// file). Each process adds up the CPU time of its modem ioctls per port and
// hands it to the port's shim_cpu_ns at its next ioctl there, so a benchmark
// can tell the simulation's cost from the program's own.
static long long g_shim_ns[LAST_SIM_TTY + 2];

// Per-thread CPU time, so work done by other threads during the call is not counted.
static long long thread_cpu_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// Locks the state file for every request on a sim descriptor, even one it does not handle. handled
// tells the caller whether to forward the request to the real pty.
static int modem_ioctl(sim_fd* e, unsigned long req, void* arg, int* handled)
{
    *handled = 1;
    port_state s;
    int sfd = lock_state(e->com, &s);
    if (sfd < 0) {
        errno = EIO;  // state file removed under a running program
        return -1;
    }
    // Takes this process's pending time atomically and resets it to 0. The current call's time is
    // added only after it returns, so it reaches the file at the next call.
    s.shim_cpu_ns += __atomic_exchange_n(&g_shim_ns[e->com], 0, __ATOMIC_RELAXED);
    int rc = 0;
    int* bits = (int*)arg;
    switch (req) {
    case TIOCMGET: {
        // Every TIOCMGET counts as a read, failed ones included.
        s.last_read_ms = now_ms();
        s.reads++;
        // status_fail simulates a failing status read: EIO, with "<ms> failed" traced when
        // trace_reads is set.
        if (s.status_fail) {
            if (s.trace_reads) {
                char line[96];
                snprintf(line, sizeof line, "%lld failed\n", s.last_read_ms);
                append_line(e->com, "reads", line);
            }
            unlock_state(sfd, &s);
            errno = EIO;
            return -1;
        }
        *bits = (s.cts ? TIOCM_CTS : 0) | (s.dcd ? TIOCM_CAR : 0) | (s.dsr ? TIOCM_DSR : 0) | (s.ri ? TIOCM_RNG : 0) |
                (s.dtr ? TIOCM_DTR : 0) | (s.rts ? TIOCM_RTS : 0);
        // With tracing on, each read appends a line such as "<ms> cts=1 dcd=0" to COMn.reads.
        if (s.trace_reads) {
            char line[96];
            snprintf(line, sizeof line, "%lld cts=%d dcd=%d\n", s.last_read_ms, s.cts, s.dcd);
            append_line(e->com, "reads", line);
        }
        break;
    }
    // TIOCMSET sets DTR and RTS from the bit mask and ignores every other bit.
    case TIOCMSET:
        set_output(e->com, &s.dtr, "DTR", (*bits & TIOCM_DTR) != 0, "TIOCMSET");
        set_output(e->com, &s.rts, "RTS", (*bits & TIOCM_RTS) != 0, "TIOCMSET");
        break;
    case TIOCMBIS:
        if (*bits & TIOCM_DTR) set_output(e->com, &s.dtr, "DTR", 1, "TIOCMBIS");
        if (*bits & TIOCM_RTS) set_output(e->com, &s.rts, "RTS", 1, "TIOCMBIS");
        break;
    case TIOCMBIC:
        if (*bits & TIOCM_DTR) set_output(e->com, &s.dtr, "DTR", 0, "TIOCMBIC");
        if (*bits & TIOCM_RTS) set_output(e->com, &s.rts, "RTS", 0, "TIOCMBIC");
        break;
    case TIOCSBRK: set_output(e->com, &s.brk, "BRK", 1, "TIOCSBRK"); break;
    case TIOCCBRK: set_output(e->com, &s.brk, "BRK", 0, "TIOCCBRK"); break;
    // While excl is set, open_sim refuses every further open as long as someone has the port open.
    case TIOCEXCL: s.excl = 1; break;
    case TIOCNXCL: s.excl = 0; break;
    // Fills a fixed 16550A description whose line is the ttyS number, so programs that check the
    // port type accept the pty.
    case TIOCGSERIAL: {
        // Looks like an ordinary 16550A port, so port checks accept it.
        struct serial_struct* ss = (struct serial_struct*)arg;
        memset(ss, 0, sizeof *ss);
        ss->type = PORT_16550A;
        ss->line = e->com - 1;
        ss->port = e->com == 2 ? 0x2f8 : 0x3e8;
        ss->irq = 3;
        ss->baud_base = 115200;
        ss->xmit_fifo_size = 16;
        break;
    }
    // Accepted and ignored, so setting serial options succeeds.
    case TIOCSSERIAL: break;
    // Any other request, such as a termios request, goes on to the real pseudo-terminal.
    default: *handled = 0; break;
    }
    // TIOCGSERIAL leaves the file unwritten. Every other request rewrites it, including unhandled
    // ones, since shim_cpu_ns may have changed.
    unlock_state(sfd, req == TIOCGSERIAL ? NULL : &s);
    return rc;
}

// ------------------------------------------------------------ lock redirects

// QSerialPort's lock files ("LCK..ttySn" in /var/lock and friends) are moved
// into the simulation folder, so rehearsals and tests never touch the real
// lock directory and never collide with each other.
static const char* lock_redirect(const char* path, char* buf, size_t n)
{
    // Redirects only names whose last part is exactly "LCK..ttySn" with n from 1 to 7, in one of
    // the listed folders. For example, "/var/lock/LCK..ttyS1" becomes "<sim
    // dir>/locks/LCK..ttyS1", while "/var/lock/sub/LCK..ttyS1" is left alone.
    if (!path || !sim_dir()) return path;
    const char* base = strrchr(path, '/');
    if (!base || strncmp(base, "/LCK..ttyS", 10) != 0) return path;
    int num = (base[10] >= '0' && base[10] <= '9' && base[11] == '\0') ? base[10] - '0' : -1;
    if (num < FIRST_SIM_TTY || num > LAST_SIM_TTY) return path;
    size_t dirlen = (size_t)(base - path);
    static const char* dirs[] = {"/var/lock", "/run/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp",
                                 "/tmp", "/var/tmp", "/var/lock/lockdev", "/run/lock/lockdev"};
    for (size_t i = 0; i < sizeof dirs / sizeof dirs[0]; i++) {
        if (strlen(dirs[i]) == dirlen && strncmp(path, dirs[i], dirlen) == 0) {
            char dir[4096];
            snprintf(dir, sizeof dir, "%s/locks", sim_dir());
            // Makes the folder on demand; failure when it already exists is ignored.
            syscall(SYS_mkdirat, AT_FDCWD, dir, 0755);
            // The result points into the caller's buffer, so it is valid only while that buffer
            // lives.
            snprintf(buf, n, "%s%s", dir, base);
            return buf;
        }
    }
    return path;
}

// --------------------------------------------------------------- open family

static int sim_open_common(int dirfd, const char* path, int flags, mode_t mode, int (*pass)(int, const char*, int, mode_t))
{
    // Sim ports are checked first, then the console, and every other path is forwarded with lock
    // file names redirected.
    int n = tty_number(path);
    if (n >= FIRST_SIM_TTY && n <= LAST_SIM_TTY) return open_sim(n + 1, flags);
    if (is_console_path(dirfd, path)) {
        errno = EACCES;
        return -1;
    }
    char buf[4096];
    return pass(dirfd, lock_redirect(path, buf, sizeof buf), flags, mode);
}

static mode_t mode_arg(int flags, va_list ap)
{
    // The mode is read only with O_CREAT or O_TMPFILE, where the caller passes it; it arrives
    // promoted to int.
    return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(ap, int) : 0;
}

// Every open-family wrapper forwards through the real openat, with AT_FDCWD standing for the plain
// open calls.
static int pass_openat(int dirfd, const char* p, int f, mode_t m)
{
    REAL(openat_fn, openat);
    return real_openat(dirfd, p, f, m);
}

int open(const char* path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t m = mode_arg(flags, ap);
    va_end(ap);
    return sim_open_common(AT_FDCWD, path, flags, m, pass_openat);
}

int open64(const char* path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t m = mode_arg(flags, ap);
    va_end(ap);
    return sim_open_common(AT_FDCWD, path, flags, m, pass_openat);
}

int openat(int dirfd, const char* path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t m = mode_arg(flags, ap);
    va_end(ap);
    return sim_open_common(dirfd, path, flags, m, pass_openat);
}

int openat64(int dirfd, const char* path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t m = mode_arg(flags, ap);
    va_end(ap);
    return sim_open_common(dirfd, path, flags, m, pass_openat);
}

// Fortified variants used by programs built with _FORTIFY_SOURCE.
int __open_2(const char* path, int flags) { return sim_open_common(AT_FDCWD, path, flags, 0, pass_openat); }
int __open64_2(const char* path, int flags) { return sim_open_common(AT_FDCWD, path, flags, 0, pass_openat); }
int __openat_2(int d, const char* path, int flags) { return sim_open_common(d, path, flags, 0, pass_openat); }
int __openat64_2(int d, const char* path, int flags) { return sim_open_common(d, path, flags, 0, pass_openat); }

// "r" gives read only, "w" or "a" gives write only, and any "+" gives read/write. Create, truncate
// and append are never set, since the target is a terminal.
static int fopen_flags(const char* mode)
{
    int f = strchr(mode, '+') ? O_RDWR : (mode[0] == 'r' ? O_RDONLY : O_WRONLY);
    return f | O_NOCTTY;
}

static FILE* fopen_common(const char* path, const char* mode, const char* realname)
{
    int n = tty_number(path);
    if (n >= FIRST_SIM_TTY && n <= LAST_SIM_TTY) {
        int fd = open_sim(n + 1, fopen_flags(mode));
        // The stdio stream wraps the simulated slave descriptor.
        return fd < 0 ? NULL : fdopen(fd, mode);
    }
    if (is_console_path(AT_FDCWD, path)) {
        errno = EACCES;
        return NULL;
    }
    // The real function is looked up on every call by the name it was given.
    fopen_fn f = (fopen_fn)real(realname);
    char buf[4096];
    return f(lock_redirect(path, buf, sizeof buf), mode);
}

FILE* fopen(const char* path, const char* mode) { return fopen_common(path, mode, "fopen"); }
FILE* fopen64(const char* path, const char* mode) { return fopen_common(path, mode, "fopen64"); }

// Several descriptors may share one open port (dup); the driver sees the
// close only when the last of them goes.
static void forget_fd(int fd, const char* why)
{
    // Must run with g_mutex held. If another entry of the same process shares this master (a dup),
    // only this entry is dropped. For example, open gives 5 and dup gives 6: close(5) drops entry
    // 5, and close(6) then runs close_sim.
    sim_fd* e = find_fd(fd);
    if (!e) return;
    for (size_t i = 0; i < sizeof g_fds / sizeof g_fds[0]; i++) {
        sim_fd* o = &g_fds[i];
        if (o != e && o->used && o->pid == e->pid && o->master == e->master) {
            e->used = 0;
            return;
        }
    }
    close_sim(e, why);
}

static int remember_dup(int oldfd, int newfd)
{
    // A failed duplicate, or one of a descriptor that is not simulated, is returned untouched. A
    // tracked one gets a copy of the entry, sharing master and com, so forget_fd sees both as one
    // open port.
    if (newfd < 0) return newfd;
    sim_fd* e = find_fd(oldfd);
    if (!e) return newfd;
    for (size_t i = 0; i < sizeof g_fds / sizeof g_fds[0]; i++)
        if (!g_fds[i].used || g_fds[i].pid != getpid()) {
            g_fds[i] = *e;
            g_fds[i].fd = newfd;
            return newfd;
        }
    return newfd;
}

int close(int fd)
{
    // The entry is forgotten before the real close, so close_sim can still read the descriptor's
    // HUPCL.
    REAL(close_fn, close);
    pthread_mutex_lock(&g_mutex);
    forget_fd(fd, "close");
    pthread_mutex_unlock(&g_mutex);
    return real_close(fd);
}

int dup(int fd)
{
    typedef int (*fn)(int);
    REAL(fn, dup);
    pthread_mutex_lock(&g_mutex);
    int rc = remember_dup(fd, real_dup(fd));
    pthread_mutex_unlock(&g_mutex);
    return rc;
}

static int dup3_common(int oldfd, int newfd, int flags, int use_dup3)
{
    typedef int (*fn2)(int, int);
    typedef int (*fn3)(int, int, int);
    REAL(fn2, dup2);
    REAL(fn3, dup3);
    pthread_mutex_lock(&g_mutex);
    // dup2 onto an open sim descriptor closes it in the kernel, so its entry is closed out first.
    // When oldfd equals newfd the call changes nothing.
    if (oldfd != newfd) forget_fd(newfd, "close (replaced by dup2)");
    int rc = use_dup3 ? real_dup3(oldfd, newfd, flags) : real_dup2(oldfd, newfd);
    if (oldfd != newfd) rc = remember_dup(oldfd, rc);
    pthread_mutex_unlock(&g_mutex);
    return rc;
}

int dup2(int oldfd, int newfd) { return dup3_common(oldfd, newfd, 0, 0); }
int dup3(int oldfd, int newfd, int flags) { return dup3_common(oldfd, newfd, flags, 1); }

typedef int (*fcntl_fn)(int, int, ...);

static int fcntl_common(fcntl_fn f, int fd, int cmd, unsigned long arg)
{
    // Only the duplicating commands need tracking; every other command is forwarded straight.
    if (cmd != F_DUPFD && cmd != F_DUPFD_CLOEXEC) return f(fd, cmd, arg);
    pthread_mutex_lock(&g_mutex);
    int rc = remember_dup(fd, f(fd, cmd, arg));
    pthread_mutex_unlock(&g_mutex);
    return rc;
}

int fcntl(int fd, int cmd, ...)
{
    va_list ap;
    va_start(ap, cmd);
    // One argument is always read as unsigned long, whether or not the command takes one.
    unsigned long arg = va_arg(ap, unsigned long);
    va_end(ap);
    REAL(fcntl_fn, fcntl);
    return fcntl_common(real_fcntl, fd, cmd, arg);
}

int fcntl64(int fd, int cmd, ...)
{
    va_list ap;
    va_start(ap, cmd);
    unsigned long arg = va_arg(ap, unsigned long);
    va_end(ap);
    REAL(fcntl_fn, fcntl64);
    return fcntl_common(real_fcntl64, fd, cmd, arg);
}

int ioctl(int fd, unsigned long req, ...)
{
    va_list ap;
    va_start(ap, req);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    REAL(ioctl_fn, ioctl);
    pthread_mutex_lock(&g_mutex);
    sim_fd* e = find_fd(fd);
    // Works on a copy taken under g_mutex, so modem_ioctl can wait on the state file lock without
    // holding g_mutex.
    sim_fd copy = e ? *e : (sim_fd){0};
    pthread_mutex_unlock(&g_mutex);
    if (!e) return real_ioctl(fd, req, arg);
    const long long t0 = thread_cpu_ns();
    int handled = 0;
    int rc = modem_ioctl(&copy, req, arg, &handled);
    if (handled) {
        // CPU time is counted only for requests the shim answered itself.
        __atomic_add_fetch(&g_shim_ns[copy.com], thread_cpu_ns() - t0, __ATOMIC_RELAXED);
        return rc;
    }
    rc = real_ioctl(fd, req, arg);
    // A successful termios change may have changed HUPCL, which is saved so the next open restores
    // it.
    if (rc == 0 && (req == TCSETS || req == TCSETSW || req == TCSETSF)) remember_hupcl(&copy);
    return rc;
}

// Needed as well as the ioctl wrapper because glibc's tcsetattr makes the system call directly,
// never passing through ioctl.
int tcsetattr(int fd, int action, const struct termios* t)
{
    REAL(tcsetattr_fn, tcsetattr);
    int rc = real_tcsetattr(fd, action, t);
    pthread_mutex_lock(&g_mutex);
    sim_fd* e = find_fd(fd);
    sim_fd copy = e ? *e : (sim_fd){0};
    pthread_mutex_unlock(&g_mutex);
    if (e && rc == 0) remember_hupcl(&copy);
    return rc;
}

// ------------------------------------------- path calls on lock file names

int unlink(const char* path)
{
    // Lock file removals must reach the redirected copy, or stale locks would stay in the sim
    // folder.
    REAL(unlink_fn, unlink);
    char buf[4096];
    return real_unlink(lock_redirect(path, buf, sizeof buf));
}

int unlinkat(int dirfd, const char* path, int flags)
{
    REAL(unlinkat_fn, unlinkat);
    char buf[4096];
    return real_unlinkat(dirfd, lock_redirect(path, buf, sizeof buf), flags);
}

// Generates the stat and lstat wrappers, which redirect lock file names the same way so existence
// checks see the moved files.
#define STAT_WRAPPER(name) \
    int name(const char* path, struct stat* st) \
    { \
        REAL(stat_fn, name); \
        char buf[4096]; \
        return real_##name(lock_redirect(path, buf, sizeof buf), st); \
    }
STAT_WRAPPER(stat)
STAT_WRAPPER(lstat)

int stat64(const char* path, struct stat64* st)
{
    typedef int (*fn)(const char*, struct stat64*);
    REAL(fn, stat64);
    char buf[4096];
    return real_stat64(lock_redirect(path, buf, sizeof buf), st);
}

int lstat64(const char* path, struct stat64* st)
{
    typedef int (*fn)(const char*, struct stat64*);
    REAL(fn, lstat64);
    char buf[4096];
    return real_lstat64(lock_redirect(path, buf, sizeof buf), st);
}

int fstatat(int dirfd, const char* path, struct stat* st, int flags)
{
    REAL(fstatat_fn, fstatat);
    char buf[4096];
    return real_fstatat(dirfd, lock_redirect(path, buf, sizeof buf), st, flags);
}

int fstatat64(int dirfd, const char* path, struct stat64* st, int flags)
{
    typedef int (*fn)(int, const char*, struct stat64*, int);
    REAL(fn, fstatat64);
    char buf[4096];
    return real_fstatat64(dirfd, lock_redirect(path, buf, sizeof buf), st, flags);
}

int statx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* st)
{
    REAL(statx_fn, statx);
    char buf[4096];
    return real_statx(dirfd, lock_redirect(path, buf, sizeof buf), flags, mask, st);
}

int access(const char* path, int mode)
{
    REAL(access_fn, access);
    char buf[4096];
    return real_access(lock_redirect(path, buf, sizeof buf), mode);
}

int faccessat(int dirfd, const char* path, int mode, int flags)
{
    REAL(faccessat_fn, faccessat);
    char buf[4096];
    return real_faccessat(dirfd, lock_redirect(path, buf, sizeof buf), mode, flags);
}

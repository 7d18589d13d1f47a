// Drives a serial port with plain libc calls, one step per argument, and
// prints what each step saw; used to test the simulated cable.
//   lineprobe open:/dev/ttyS2 get bis:dtr bic:rts mset:dtr break:1 excl hupcl:0 dup close swap close
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

// Builds a modem-line mask by substring search, so "dtr", "dtr,rts" or "rtsdtr" all work; a value
// naming neither gives 0, so "mset:" alone drops both DTR and RTS.
static int bits_of(const char* names)
{
    int b = 0;
    if (strstr(names, "dtr")) b |= TIOCM_DTR;
    if (strstr(names, "rts")) b |= TIOCM_RTS;
    return b;
}

int main(int argc, char** argv)
{
    // Both descriptors start at -1, so a step run before "open:" or "dup" makes its call on -1 and
    // prints that failure instead of stopping the run.
    int fd = -1, other = -1;
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        // Steps without a colon, such as "get", get an empty value.
        const char* v = strchr(a, ':') ? strchr(a, ':') + 1 : "";
        int rc = 0;
        if (strncmp(a, "open:", 5) == 0) {
            // O_NOCTTY keeps the port from becoming the controlling terminal and O_NONBLOCK stops
            // open from waiting for carrier.
            fd = open(v, O_RDWR | O_NOCTTY | O_NONBLOCK);
            rc = fd < 0 ? -1 : 0;
        } else if (strcmp(a, "get") == 0) {
            int m = 0;
            rc = ioctl(fd, TIOCMGET, &m);
            if (rc == 0)
                printf("get CTS=%d DCD=%d DSR=%d RI=%d DTR=%d RTS=%d\n", !!(m & TIOCM_CTS), !!(m & TIOCM_CAR),
                       !!(m & TIOCM_DSR), !!(m & TIOCM_RNG), !!(m & TIOCM_DTR), !!(m & TIOCM_RTS));
        } else if (strncmp(a, "bis:", 4) == 0 || strncmp(a, "bic:", 4) == 0 || strncmp(a, "mset:", 5) == 0) {
            int b = bits_of(v);
            // The request follows from the step letters: "bis" sets the bits, "bic" clears them,
            // and "mset" ('s' second) replaces the whole mask.
            rc = ioctl(fd, a[1] == 'i' ? (a[2] == 's' ? TIOCMBIS : TIOCMBIC) : TIOCMSET, &b);
        } else if (strncmp(a, "break:", 6) == 0) {
            // Any nonzero number starts a break; 0 or a non-number ends it.
            rc = ioctl(fd, atoi(v) ? TIOCSBRK : TIOCCBRK);
        } else if (strcmp(a, "excl") == 0) {
            rc = ioctl(fd, TIOCEXCL);
        } else if (strncmp(a, "hupcl:", 6) == 0) {
            struct termios t;
            rc = tcgetattr(fd, &t);
            if (rc == 0) {
                // Only HUPCL changes, and it decides whether the last close drops the modem lines.
                t.c_cflag = atoi(v) ? (t.c_cflag | HUPCL) : (t.c_cflag & ~(tcflag_t)HUPCL);
                rc = tcsetattr(fd, TCSANOW, &t);
            }
        } else if (strcmp(a, "termios") == 0) {
            struct termios t;
            rc = tcgetattr(fd, &t);
            if (rc == 0) printf("termios HUPCL=%d\n", !!(t.c_cflag & HUPCL));
        } else if (strcmp(a, "close") == 0) {
            // fd keeps its number after closing; in "dup close swap close" the first close leaves
            // the duplicate open and the second, after the swap, closes it.
            rc = close(fd);
        } else if (strcmp(a, "dup") == 0) {
            other = dup(fd);
            rc = other < 0 ? -1 : 0;
        } else if (strcmp(a, "swap") == 0) {
            int t = fd;
            fd = other;
            other = t;
        } else if (strncmp(a, "sleep:", 6) == 0) {
            usleep((useconds_t)atoi(v) * 1000);
        } else if (strcmp(a, "exit") == 0) {
            exit(0);  // leaves the port open: the process end closes it
        } else if (strcmp(a, "kill") == 0) {
            // SIGKILL gives stdio no chance to flush, so earlier lines are pushed out first;
            // neither "kill" nor "exit" prints a result line.
            fflush(stdout);
            raise(SIGKILL);
        } else {
            fprintf(stderr, "unknown step %s\n", a);
            return 2;
        }
        // Each call gives -1 on failure with errno still set from it; "swap" and "sleep" leave rc
        // at 0 and always print ok.
        printf("%s %s\n", a, rc == 0 ? "ok" : strerror(errno));
        // Flushing each line lets a reader on a pipe follow the steps live and keeps them if the
        // process is killed later.
        fflush(stdout);
    }
    return 0;
}

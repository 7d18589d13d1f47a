// CPU cost of the modem-status reads (TIOCMGET) on a port when they come the
// way the monitor makes them: every 500 ms a burst, alternately of 6 and 3
// reads. The benchmark subtracts it to tell the simulated cable's own cost
// from the monitor's.
//   kal_bench_readcost /dev/ttySn [seconds]
// Prints the mean CPU time of one read in nanoseconds, timed around the reads.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

static double cpu_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e9 + ts.tv_nsec;
}

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const int seconds = argc > 2 ? atoi(argv[2]) : 10;
    int fd = open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    int bits = 0;
    long reads = 0;
    double spent = 0;
    for (int half = 0; half < 2 * seconds; ++half) {
        const struct timespec gap = {0, 500 * 1000000L};
        nanosleep(&gap, NULL);
        const int burst = half % 2 ? 3 : 6;
        const double t0 = cpu_ns();
        for (int i = 0; i < burst; ++i)
            ioctl(fd, TIOCMGET, &bits);
        spent += cpu_ns() - t0;
        reads += burst;
    }
    printf("%.0f\n", spent / reads);
    close(fd);
    return 0;
}

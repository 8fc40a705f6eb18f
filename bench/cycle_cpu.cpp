// Runs a program for a number of seconds, ends it with SIGTERM, and prints
// the processor time (user and system, in microseconds) that it and the
// children it waited for have used.
//
//   cycle_cpu SECONDS PROGRAM [ARGUMENT...]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: cycle_cpu SECONDS PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    pid_t child = fork();
    if (child == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        execv(argv[2], argv + 2);
        _exit(127);
    }
    struct timespec pause = {std::atoi(argv[1]), 0};
    while (nanosleep(&pause, &pause) != 0) {
    }
    kill(child, SIGTERM);
    int status = 0;
    struct rusage usage = {};
    wait4(child, &status, 0, &usage);
    long micros =
        (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000L + usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
    std::printf("%ld\n", micros);
    return 0;
}

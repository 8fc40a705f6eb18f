// Runs a program, and prints the processor time (in microseconds) that its
// tasks used between FROM and TO seconds after its start; then ends it with
// SIGTERM. Reading the tasks' own run time (/proc/PID/task/*/schedstat, in
// nanoseconds) leaves the start-up out, whose cost swings by more than a few
// idle cycles do.
//
//   cycle_cpu FROM TO PROGRAM [ARGUMENT...]
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

void sleepFor(int seconds)
{
    struct timespec pause = {seconds, 0};
    while (nanosleep(&pause, &pause) != 0) {
    }
}

// The run time of every task of process pid, in nanoseconds, or -1.
long long runTime(pid_t pid)
{
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *dir = opendir(tasks.c_str());
    if (dir == nullptr)
        return -1;
    long long total = 0;
    while (const struct dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::string path = tasks + "/" + entry->d_name + "/schedstat";
        FILE *file = std::fopen(path.c_str(), "r");
        long long ran = 0;
        if (file != nullptr && std::fscanf(file, "%lld", &ran) == 1)
            total += ran;
        if (file != nullptr)
            std::fclose(file);
    }
    closedir(dir);
    return total;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: cycle_cpu FROM TO PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    int from = std::atoi(argv[1]);
    int to = std::atoi(argv[2]);
    pid_t child = fork();
    if (child == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        execv(argv[3], argv + 3);
        _exit(127);
    }
    sleepFor(from);
    long long first = runTime(child);
    sleepFor(to - from);
    long long last = runTime(child);
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    if (first < 0 || last < 0) {
        std::fprintf(stderr, "cycle_cpu: cannot read the run time of process %d\n", static_cast<int>(child));
        return 1;
    }
    std::printf("%lld\n", (last - first) / 1000);
    return 0;
}

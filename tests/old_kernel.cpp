// A test tool, not part of the agent: runs a program as Linux 2.6.32 would,
// as far as system calls go: every call added since answers ENOSYS.
//
//   old_kernel PROGRAM [ARGUMENT...]
#include <seccomp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// 2.6.32's x86-64 calls end with perf_event_open, 298; recvmmsg, 299, came
// with 2.6.33, and every later call has a higher number.
constexpr int kFirstNewer = 299;
// The x32 calls begin here; x86-64 numbers have not reached them.
constexpr int kBeyondNewest = 512;

// A sanitizer's runtime stops before main where prlimit64 fails: a
// sanitized agent is run with that one call left to it.
#ifdef XM_SANITIZED
constexpr int kLeftAlone = 302;  // prlimit64
#else
constexpr int kLeftAlone = -1;
#endif

bool installFilter()
{
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (filter == nullptr)
        return false;
    int err = 0;
    for (int call = kFirstNewer; call < kBeyondNewest && err == 0; call++) {
        if (call != kLeftAlone)
            err = seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), call, 0);
    }
    if (err == 0)
        err = seccomp_load(filter);
    seccomp_release(filter);
    if (err != 0)
        std::fprintf(stderr, "old_kernel: seccomp: %s\n", std::strerror(-err));
    return err == 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: old_kernel PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    if (!installFilter())
        return 1;
    execvp(argv[1], argv + 1);
    std::fprintf(stderr, "old_kernel: %s: %s\n", argv[1], std::strerror(errno));
    return 127;
}

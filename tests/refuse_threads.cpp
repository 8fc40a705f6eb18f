// A test tool, not part of the agent: runs a program under a limit on
// threads that eases. Once the file LOG holds anything (the program's first
// log line, say), the next COUNT threads that the program asks for are
// refused with EAGAIN, as a full thread or memory limit refuses them; every
// later one is made. Each refusal adds a line "refused" to RECORD.
//
//   refuse_threads COUNT LOG RECORD PROGRAM [ARGUMENT...]
//
// The program keeps this process's number. What answers its calls is a
// process of its own, which ends once the program and its children have.
#include <fcntl.h>
#include <poll.h>
#include <seccomp.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool hasContent(const char *path)
{
    struct stat status = {};
    return stat(path, &status) == 0 && status.st_size > 0;
}

void record(const char *path)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        (void)!write(fd, "refused\n", 8);
        close(fd);
    }
}

// Answers each thread creation until no task of the program is left.
void answer(int listener, long count, const char *log, const char *recordPath)
{
    struct seccomp_notif *request = nullptr;
    struct seccomp_notif_resp *response = nullptr;
    if (seccomp_notify_alloc(&request, &response) != 0)
        return;
    long refused = 0;
    for (;;) {
        struct pollfd ready = {listener, POLLIN, 0};
        if (poll(&ready, 1, -1) < 0 && errno != EINTR)
            break;
        if ((ready.revents & POLLIN) == 0 && (ready.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
            break;
        // The kernel takes only a cleared request.
        std::memset(request, 0, sizeof *request);
        if (seccomp_notify_receive(listener, request) != 0)
            continue;  // the asking task went meanwhile
        std::memset(response, 0, sizeof *response);
        response->id = request->id;
        if (refused < count && hasContent(log)) {
            refused++;
            record(recordPath);
            response->error = -EAGAIN;
        } else {
            response->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        }
        (void)seccomp_notify_respond(listener, response);
    }
    seccomp_notify_free(request, response);
}

// The filter that hands each thread creation of the caller and its
// children to a listener; its descriptor, or -1.
int installFilter()
{
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (filter == nullptr)
        return -1;
    // Threads come through clone alone: the C library falls back to it.
    int err = seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0);
    if (err == 0)
        err = seccomp_rule_add(filter, SCMP_ACT_NOTIFY, SCMP_SYS(clone), 1,
                               SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD));
    if (err == 0)
        err = seccomp_load(filter);
    int listener = err == 0 ? seccomp_notify_fd(filter) : err;
    seccomp_release(filter);
    if (listener < 0)
        std::fprintf(stderr, "refuse_threads: seccomp: %s\n", std::strerror(-listener));
    return listener;
}

bool sendDescriptor(int socket, int fd)
{
    char data = 0;
    struct iovec part = {&data, 1};
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof fd)] = {};
    struct msghdr message = {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    struct cmsghdr *header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof fd);
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    return sendmsg(socket, &message, 0) == 1;
}

int receiveDescriptor(int socket)
{
    char data = 0;
    struct iovec part = {&data, 1};
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    struct msghdr message = {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (recvmsg(socket, &message, 0) != 1)
        return -1;
    struct cmsghdr *header = CMSG_FIRSTHDR(&message);
    if (header == nullptr || header->cmsg_type != SCM_RIGHTS)
        return -1;
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
    return fd;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: refuse_threads COUNT LOG RECORD PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    long count = std::strtol(argv[1], nullptr, 10);
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0)
        return 1;
    // Made before the filter, and twice forked, so that the answerer is
    // neither filtered nor a child of the program.
    pid_t middle = fork();
    if (middle < 0)
        return 1;
    if (middle == 0) {
        if (fork() != 0)
            _exit(0);
        close(sockets[0]);
        int listener = receiveDescriptor(sockets[1]);
        close(sockets[1]);
        if (listener >= 0)
            answer(listener, count, argv[2], argv[3]);
        _exit(0);
    }
    waitpid(middle, nullptr, 0);
    close(sockets[1]);
    int listener = installFilter();
    if (listener < 0 || !sendDescriptor(sockets[0], listener))
        return 1;
    close(listener);
    close(sockets[0]);
    execvp(argv[4], argv + 4);
    std::fprintf(stderr, "refuse_threads: %s: %s\n", argv[4], std::strerror(errno));
    return 127;
}

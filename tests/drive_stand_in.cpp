// A test tool, not part of the agent: runs a program with a CD-ROM drive's
// answers to the drive-status query. A block device that has no such query
// of its own (a loop device with a disc image) then answers it as a drive
// would, and is read, opened and mounted as itself.
//
//   drive_stand_in TRAY LOG PROGRAM [ARGUMENT...]
//
// TRAY is a file of words, each what the drive holds: "disc" (a disc ready
// to read), "spinning" (a disc not ready yet), "empty" or "open" (the
// tray). The Nth query is answered with the Nth word, and every query past
// the last word with the last, so that a test makes the drive change at a
// query it knows, or at once by writing one word; a missing file is
// "empty". Each query that the
// program or any process it starts makes of a block device is answered so,
// and appends a line to LOG: the word answered, and "nonblocking" or
// "blocking" for how the asking descriptor was opened (a drive opened
// blocking closes an open tray). A query of anything else goes to the
// kernel. PROGRAM keeps this process's PID; the answerer runs beside it in
// a session of its own, not its child, and ends with the last process that
// could ask.
#include <fcntl.h>
#include <linux/cdrom.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <seccomp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

struct Tray {
    const char *word;
    int status;
};

constexpr Tray kTrays[] = {
    {"disc", CDS_DISC_OK},
    {"spinning", CDS_DRIVE_NOT_READY},
    {"empty", CDS_NO_DISC},
    {"open", CDS_TRAY_OPEN},
};

// What the drive holds at the query numbered query, from 0.
Tray trayIn(const char *path, unsigned query)
{
    std::ifstream file(path);
    std::string word;
    std::string next;
    for (unsigned read = 0; read <= query && file >> next; read++)
        word = next;
    for (const Tray &tray : kTrays) {
        if (word == tray.word)
            return tray;
    }
    return kTrays[2];
}

std::string procPath(pid_t pid, const char *what, unsigned long long fd)
{
    return "/proc/" + std::to_string(pid) + "/" + what + "/" + std::to_string(fd);
}

bool isBlockDevice(pid_t pid, unsigned long long fd)
{
    struct stat status = {};
    return stat(procPath(pid, "fd", fd).c_str(), &status) == 0 && S_ISBLK(status.st_mode);
}

bool openedNonBlocking(pid_t pid, unsigned long long fd)
{
    std::ifstream info(procPath(pid, "fdinfo", fd));
    std::string key;
    std::string flags;
    while (info >> key >> flags) {
        if (key == "flags:")
            return (std::stoul(flags, nullptr, 8) & O_NONBLOCK) != 0;
    }
    return false;
}

void record(const char *log, const std::string &line)
{
    int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    ssize_t written = write(fd, line.data(), line.size());
    (void)written;  // a lost line shows as a missing query
    close(fd);
}

// Answers the queries that the filter hands over, until no process is left
// that could make one.
void answer(int notify, const char *trayFile, const char *log)
{
    struct seccomp_notif *request = nullptr;
    struct seccomp_notif_resp *response = nullptr;
    if (seccomp_notify_alloc(&request, &response) != 0)
        return;
    unsigned queries = 0;
    for (;;) {
        struct pollfd ready = {notify, POLLIN, 0};
        if (poll(&ready, 1, -1) < 0 && errno == EINTR)
            continue;
        if ((ready.revents & POLLIN) == 0)
            break;
        std::memset(request, 0, sizeof *request);
        if (seccomp_notify_receive(notify, request) != 0)
            continue;  // the asker ended meanwhile
        std::memset(response, 0, sizeof *response);
        response->id = request->id;
        pid_t pid = static_cast<pid_t>(request->pid);
        unsigned long long fd = request->data.args[0];
        if (isBlockDevice(pid, fd)) {
            Tray tray = trayIn(trayFile, queries++);
            response->val = tray.status;
            record(log, std::string(tray.word) + (openedNonBlocking(pid, fd) ? " nonblocking\n" : " blocking\n"));
        } else {
            response->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        }
        seccomp_notify_respond(notify, response);
    }
    seccomp_notify_free(request, response);
}

bool sendDescriptor(int socket, int fd)
{
    char byte = 0;
    struct iovec data = {&byte, 1};
    alignas(struct cmsghdr) char space[CMSG_SPACE(sizeof fd)] = {};
    struct msghdr message = {};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = space;
    message.msg_controllen = sizeof space;
    struct cmsghdr *header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof fd);
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    return sendmsg(socket, &message, 0) == 1;
}

int receiveDescriptor(int socket)
{
    char byte = 0;
    struct iovec data = {&byte, 1};
    alignas(struct cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
    struct msghdr message = {};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = space;
    message.msg_controllen = sizeof space;
    if (recvmsg(socket, &message, MSG_CMSG_CLOEXEC) != 1)
        return -1;
    struct cmsghdr *header = CMSG_FIRSTHDR(&message);
    if (header == nullptr || header->cmsg_type != SCM_RIGHTS)
        return -1;
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
    return fd;
}

// The answerer: a grandchild, so that the program has no child of this
// tool's, with the null device for its streams.
void startAnswerer(int socket, const char *trayFile, const char *log)
{
    pid_t middle = fork();
    if (middle != 0) {
        waitpid(middle, nullptr, 0);
        return;
    }
    if (fork() != 0)
        _exit(0);
    setsid();
    int null = open("/dev/null", O_RDWR);
    for (int stream = 0; stream < 3; stream++)
        dup2(null, stream);
    // Nothing else of the caller's stays open here: a pipe held open would
    // keep its reader waiting for the end.
    dup2(socket, 3);
    close_range(4, ~0U, 0);
    int notify = receiveDescriptor(3);
    if (notify >= 0)
        answer(notify, trayFile, log);
    _exit(0);
}

// The filter that hands every drive-status query to the answerer; the
// rest of the program's calls go to the kernel.
int loadFilter()
{
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (filter == nullptr)
        return -1;
    int err = seccomp_attr_set(filter, SCMP_FLTATR_CTL_NNP, 0);
    if (err == 0)
        err = seccomp_rule_add(filter, SCMP_ACT_NOTIFY, SCMP_SYS(ioctl), 1, SCMP_A1(SCMP_CMP_EQ, CDROM_DRIVE_STATUS));
    if (err == 0)
        err = seccomp_load(filter);
    int notify = err == 0 ? seccomp_notify_fd(filter) : err;
    seccomp_release(filter);
    if (notify < 0)
        std::fprintf(stderr, "drive_stand_in: seccomp: %s\n", std::strerror(-notify));
    return notify;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 4 || std::strcmp(argv[1], "--help") == 0) {
        std::fprintf(stderr, "usage: drive_stand_in TRAY LOG PROGRAM [ARGUMENT...]\n");
        return argc < 4 ? 2 : 0;
    }
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        std::perror("drive_stand_in: socketpair");
        return 1;
    }
    startAnswerer(pair[1], argv[1], argv[2]);
    close(pair[1]);
    int notify = loadFilter();
    if (notify < 0)
        return 1;
    if (!sendDescriptor(pair[0], notify)) {
        std::perror("drive_stand_in: sendmsg");
        return 1;
    }
    close(notify);
    close(pair[0]);
    execvp(argv[3], argv + 3);
    std::fprintf(stderr, "drive_stand_in: %s: %s\n", argv[3], std::strerror(errno));
    return 127;
}

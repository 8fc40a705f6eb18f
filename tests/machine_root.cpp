/*
 * Host-side helpers for the tests: shell quoting, running host commands, reading files, and
 * choosing the agent binary. ScratchDir owns a temporary folder, and MachineRoot builds a root
 * inside it with tools/machine-root, then writes files into it, makes disc images and runs scripts
 * there. Every MachineRoot operation checks ready_ first, so a root whose setup failed does
 * nothing. Before each run or start, the syscall numbers that the roots' shell library reads are
 * written again. isTimeStamp and messages check the agent's log lines on the way out.
 */
#include "machine_root.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char **environ;

// Each embedded single quote becomes '\'' (close the quote, an escaped quote, reopen it), so it's
// turns into 'it'\''s'.
std::string shellQuoted(const std::string &text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

int hostShell(const std::string &command)
{
    int status = std::system(command.c_str());
    // A shell ended by a signal reports 128 plus the signal number, as shells do: SIGTERM (15)
    // gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string readHostFile(const std::string &path)
{
    // A file that cannot be opened gives no bytes, so the result is "".
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string agentUnderTest()
{
    // XM_TEST_AGENT puts another build of the agent under test, such as a
    // ThreadSanitizer or an arm64 one, without building these tests again.
    const char *agent = getenv("XM_TEST_AGENT");
    // An empty XM_TEST_AGENT counts as unset.
    return agent != nullptr && *agent != '\0' ? agent : XM_AGENT;
}

namespace {

// The ELF header's e_machine, or "" where the file cannot be read.
std::string elfMachine(const std::string &path)
{
    // Bytes 18 and 19 of an ELF header are e_machine; a short or non-ELF file gives "".
    std::string header = readHostFile(path).substr(0, 20);
    return header.size() == 20 && header.compare(0, 4,
                                                 "\x7f"
                                                 "ELF") == 0
               ? header.substr(18, 2)
               : "";
}

}  // namespace

bool agentIsEmulated()
{
    // Only the raw e_machine bytes are compared. If neither file can be read, both sides are ""
    // and the agent counts as native; if only one can be read, it counts as emulated.
    return elfMachine(agentUnderTest()) != elfMachine("/proc/self/exe");
}

namespace {

// /proc/PID/syscall numbers a call as this machine's kernel does; the
// roots' library (tests/root-lib.sh) takes the numbers from here. Under
// qemu-user the agent's calls are the emulator's own calls on this machine,
// so the tests' own numbers hold for an emulated agent too.
const std::string kSyscalls = "SIGNAL_WAIT_CALL=" + std::to_string(SYS_rt_sigtimedwait) +
                              "\n"
                              "SLEEP_CALLS=\"" +
                              std::to_string(SYS_clock_nanosleep)
#ifdef SYS_nanosleep
                              + " " + std::to_string(SYS_nanosleep)
#endif
                              + "\"\n";

}  // namespace

// path_ names a folder that does not exist until mkdtemp succeeds. mkdtemp rewrites the XXXXXX in
// the string's own buffer.
ScratchDir::ScratchDir(const std::string &name) : path_("/nonexistent/xm-" + name)
{
    std::string pattern = "/tmp/xm-" + name + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp " << pattern << ": " << strerror(errno);
        return;
    }
    // pattern now holds the name that mkdtemp made.
    path_ = pattern;
    made_ = true;
}

ScratchDir::~ScratchDir()
{
    // Quoting keeps names such as "x:y z,workdir=w" whole for rm.
    if (made_)
        hostShell("rm -rf --one-file-system " + shellQuoted(path_));
}

MachineRoot::MachineRoot() : MachineRoot(Options{}) {}

MachineRoot::MachineRoot(const Options &options)
{
    // If setUp returns early, through a failed ASSERT or a failed scratch folder, ready_ stays
    // false.
    setUp(options);
}

void MachineRoot::setUp(const Options &options)
{
    // dir_ keeps its /nonexistent default, so host() paths lead nowhere.
    if (!base_.made())
        return;  // ScratchDir has failed the test
    // The root is /tmp/xm-root-XXXXXX/NAME.
    dir_ = base_.at(options.name);
    std::string path = agentUnderTest();
    ASSERT_EQ(hostShell(shellQuoted(XM_MACHINE_ROOT) + " " + shellQuoted(dir_) + " setup " + shellQuoted(path)), 0)
        << "tools/machine-root could not set up " << dir_ << " with " << path;
    if (options.writableUsr) {
        ASSERT_EQ(hostShell(shellQuoted(XM_MACHINE_ROOT) + " " + shellQuoted(dir_) + " writable-usr"), 0)
            << "tools/machine-root could not make /usr writable in " << dir_;
    }
    // Reached only when every machine-root step exited with status 0.
    ready_ = true;
}

// base_'s destructor removes the root together with its scratch folder.
MachineRoot::~MachineRoot() = default;

void MachineRoot::write(const std::string &inside, const std::string &content, unsigned mode) const
{
    if (!ready_)
        return;
    std::string path = host(inside);
    // Makes the parent folders: inside "/a/b" gives dir_ + "/a".
    hostShell("mkdir -p " + shellQuoted(path.substr(0, path.rfind('/'))));
    // The temporary stream is flushed and closed at the end of this statement, before chmod.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    // An explicit chmod gives the exact mode, whatever the umask.
    chmod(path.c_str(), mode);
}

std::string MachineRoot::read(const std::string &inside) const
{
    return readHostFile(host(inside));
}

bool MachineRoot::exists(const std::string &inside) const
{
    struct stat st;
    // lstat does not follow symlinks, so a dangling link still counts as existing.
    return lstat(host(inside).c_str(), &st) == 0;
}

void MachineRoot::insertExt2Disc(const std::map<std::string, std::string> &files, const std::string &label) const
{
    if (!ready_)
        return;
    // A fresh staging folder, so files from an earlier disc are not carried over.
    std::string staging = dir_ + "/.disc";
    hostShell("rm -rf " + shellQuoted(staging) + " && mkdir -p " + shellQuoted(staging));
    for (const auto &[name, content] : files) {
        std::ofstream(staging + "/" + name, std::ios::binary) << content;
    }
    std::string labelOption = label.empty() ? "" : " -L " + shellQuoted(label);
    // The old image is removed first. mkfs.ext2 -d fills a 1M image from the staging folder, and
    // only its exit status is checked.
    EXPECT_EQ(hostShell("rm -f " + shellQuoted(host("/dev/cdrom")) + " && mkfs.ext2 -q" + labelOption + " -d " +
                        shellQuoted(staging) + " " + shellQuoted(host("/dev/cdrom")) + " 1M >/dev/null 2>&1"),
              0);
    // The staging folder is removed so that it does not show up in the root.
    hostShell("rm -rf " + shellQuoted(staging));
}

void MachineRoot::recordCat() const
{
    // The log starts empty, so lines counted in it come only from later cycles.
    write("/var/log/cat.log", "");
    // exec keeps cat's own output and exit status.
    write("/opt/stand-ins/cat", "#!/bin/sh\necho \"$*\" >> /var/log/cat.log\nexec /bin/cat \"$@\"\n", 0755);
}

void MachineRoot::standInDrive() const
{
    EXPECT_EQ(hostShell("cp " + shellQuoted(XM_DRIVE_STAND_IN) + " " + shellQuoted(host("/opt/test/drive_stand_in"))),
              0);
}

MachineRoot::Run MachineRoot::run(const std::string &script, int limit) const
{
    return run(script, {}, limit);
}

MachineRoot::Run MachineRoot::run(const std::string &script, const Variables &variables, int limit) const
{
    Run result;
    // Nothing runs in a root that is not all there: its setup has failed the test.
    if (!ready_) {
        result.err = "no machine root";
        return result;
    }
    // Written before every run, so the roots' library always finds the syscall numbers.
    write("/opt/test/syscalls.sh", kSyscalls);
    write("/tmp/test-script.sh", script);
    // Each run overwrites these host-side captures.
    std::string out = dir_ + "/.out";
    std::string err = dir_ + "/.err";
    std::string environment;
    // Each NAME=VALUE pair is quoted as a single word for env, for example 'WRITABLE_USR=yes'.
    for (const auto &[name, value] : variables)
        environment += " " + shellQuoted(name + "=" + value);
    // SIGTERM ends machine-root's run, and with it every process of the root.
    result.status = hostShell("timeout " + std::to_string(limit) + " " + shellQuoted(XM_MACHINE_ROOT) + " " +
                              shellQuoted(dir_) + " run /usr/bin/env" + environment + " /bin/sh /tmp/test-script.sh >" +
                              shellQuoted(out) + " 2>" + shellQuoted(err));
    // Both outputs are read even after a timeout, so the failure message shows what was printed.
    result.out = readHostFile(out);
    result.err = readHostFile(err);
    // 124 is timeout's own status when it had to end the command.
    if (result.status == 124) {
        ADD_FAILURE() << "the script in " << dir_ << " did not end within " << limit << " s; it printed:\n"
                      << result.out << result.err << "\nthe script:\n"
                      << script;
    }
    return result;
}

pid_t MachineRoot::start(const std::string &script) const
{
    if (!ready_)
        return -1;
    write("/opt/test/syscalls.sh", kSyscalls);
    // argv points into words, which must outlive posix_spawn.
    std::vector<std::string> words = {XM_MACHINE_ROOT, dir_, "run", "/bin/sh", "-c", script};
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    // A full set resets every signal to its default, so a disposition ignored by the test runner
    // is not inherited.
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    // Process group 0 makes the child's pid its group id, so kill(-pid) reaches the whole run.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] must be the tool's full path. The test's
    // environment passes through unchanged.
    int error = posix_spawn(&pid, argv[0], nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    EXPECT_EQ(error, 0) << "posix_spawn: " << strerror(error);
    return error == 0 ? pid : -1;
}

bool isTimeStamp(const std::string &text)
{
    // Twenty characters, where d stands for any digit. Values are not range-checked, so
    // "9999/99/99 99:99:99 " also passes.
    const std::string shape = "dddd/dd/dd dd:dd:dd ";
    if (text.size() < shape.size())
        return false;
    for (size_t i = 0; i < shape.size(); i++) {
        bool digit = text[i] >= '0' && text[i] <= '9';
        if (shape[i] == 'd' ? !digit : text[i] != shape[i])
            return false;
    }
    return true;
}

std::vector<std::string> messages(const std::string &log)
{
    std::vector<std::string> found;
    std::istringstream in(log);
    std::string text;
    // substr(20) drops the stamp and its trailing space.
    while (std::getline(in, text)) {
        if (isTimeStamp(text))
            found.push_back(text.substr(20));
        else
            ADD_FAILURE() << "not a log line: " << text;
    }
    return found;
}

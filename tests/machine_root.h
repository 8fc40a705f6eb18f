#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

// A throwaway machine root with the real static agent at
// /opt/xmservice/xmService; see tools/machine-root.
class MachineRoot {
public:
    struct Options {
        // The root's folder, made inside a fresh temporary folder.
        std::string name = "root";
        // /usr an overlay on this machine's, its writes kept in DIR/.usr.
        bool writableUsr = false;
    };
    MachineRoot();
    explicit MachineRoot(const Options &options);
    ~MachineRoot();
    MachineRoot(const MachineRoot &) = delete;
    MachineRoot &operator=(const MachineRoot &) = delete;

    // The host path of a path inside the root.
    std::string host(const std::string &inside) const { return dir_ + inside; }

    void write(const std::string &inside, const std::string &content, unsigned mode = 0644) const;
    std::string read(const std::string &inside) const;
    bool exists(const std::string &inside) const;

    // Puts an ext2 disc image holding these files at /dev/cdrom.
    void insertExt2Disc(const std::map<std::string, std::string> &files, const std::string &label = "") const;

    // Puts a cat first on PATH that appends its arguments to
    // /var/log/cat.log, then runs the real one: each service cycle that
    // reads the drive leaves a line "/dev/cdrom" there, so a test counts
    // cycles (kDiscReads) instead of sleeping through them.
    void recordCat() const;

    struct Run {
        int status = -1;
        std::string out;
        std::string err;
    };
    // Runs a shell script inside the root, as root, for at most limit
    // seconds: past that the run is ended and the test fails, saying so.
    Run run(const std::string &script, int limit = 150) const;
    // The same with these environment variables: the values that a script
    // written whole takes from the test.
    using Variables = std::vector<std::pair<std::string, std::string>>;
    Run run(const std::string &script, const Variables &variables, int limit = 150) const;

    // Starts a shell script inside the root without waiting for it, in a
    // process group of its own with default signal dispositions and an
    // empty mask, as a service manager would: its pid, for the caller to
    // signal and wait for, or -1.
    pid_t start(const std::string &script) const;

private:
    // Fatal on failure; a root that is not ready runs nothing.
    void setUp(const Options &options);

    std::string base_;                          // the temporary folder, removed whole
    std::string dir_ = "/nonexistent/xm-root";  // until mkdtemp has made it
    bool ready_ = false;
};

// A script that a test runs in a root is written whole, as R"sh(...)sh" (so
// that tools/lint finds and checks it), and starts with ". /opt/test/lib.sh":
// tests/root-lib.sh, the waits that they share. The shell-text helpers
// below name its functions, for scripts still built from pieces.

// Helpers on this machine's side of a root.
std::string shellQuoted(const std::string &text);
// Runs a command through this machine's shell: its exit status, or 128
// plus the signal that ended it.
int hostShell(const std::string &command);
// A whole file, or "" where it cannot be read.
std::string readHostFile(const std::string &path);

// The agent that the roots get: XM_TEST_AGENT if set, else the release one.
std::string agentUnderTest();
// Whether that agent is built for another processor than these tests, and
// so runs under qemu-user.
bool agentIsEmulated();
// A shell condition: process pid (a shell word) runs the executable exe (a
// shell word). Under qemu-user /proc/PID/exe names the emulator, and the
// program it runs is its first argument.
std::string runsExecutable(const std::string &pid, const std::string &exe);

// Shell lines that wait up to limit tenths of a second for a condition
// (shell text); past the limit they print "gave up after ... waiting for
// WHAT" (what, text for inside double quotes, or else the condition) and
// end the script with status 1, so that a fault fails at once and says
// where.
std::string await(const std::string &condition, int limit = 120, const std::string &what = "");

// Shell text: the number of reads of the drive since recordCat.
extern const std::string kDiscReads;
// Shell lines that wait up to limit tenths of a second until the drive
// has been read n times (a shell word, such as "$((reads + 2))").
std::string awaitDiscReads(const std::string &n, int limit = 150);

// A shell condition: process pid (a shell word, such as $agent) sits in
// the agent's wait for its stop signals (rt_sigtimedwait), where a stop
// signal is logged rather than ending it unlogged.
std::string inSignalWait(const std::string &pid);
// Shell lines that wait up to limit tenths of a second for that.
std::string awaitSignalWait(const std::string &pid, int limit = 100);

// Shell lines that boot the stand-in Upstart (tools/upstart-stand-in) in
// the root, with the initctl that talks to it, or end the script. It lives
// for the rest of that script's run.
extern const std::string kBootUpstart;

// A shell condition: the loop task of agent pid (its newest task: a
// sanitizer's or the emulator's own tasks start before it) sits in its
// pause between cycles, so that no cycle holds a descriptor or a child.
std::string inLoopPause(const std::string &pid);
// Shell lines that wait up to limit tenths of a second until the agent is
// in its signal wait and its loop in its pause: the state to sample a
// running agent's descriptors, children or mounts in.
std::string awaitSettled(const std::string &pid, int limit = 150);

// Shell lines that send agent pid the signals (shell words), wait up to
// limit tenths of a second for it to end, and print "status=N" of its
// wait; kStopService stops $agent with SIGTERM.
std::string stopAgent(const std::string &pid, const std::string &signals = "TERM", int limit = 150);
extern const std::string kStopService;

// Does text start with "YYYY/MM/DD HH:MM:SS "?
bool isTimeStamp(const std::string &text);

// The messages of the agent's log lines, each checked for its time stamp.
std::vector<std::string> messages(const std::string &log);

// Shell lines that start the agent as a service (through launcher, a
// program that execs its arguments, unless that is empty), logging to
// /tmp/agent.log, and wait until it waits for its stop signals (in
// rt_sigtimedwait); $agent is its pid. Where it ends first
// or does not get there, they print what they saw and end the script.
std::string startService(const std::string &launcher);
extern const std::string kStartService;

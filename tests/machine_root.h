#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

// A fresh folder /tmp/xm-NAME-XXXXXX on this machine, removed whole on
// destruction, never past its own file system (a root's mounts stay).
class ScratchDir {
public:
    explicit ScratchDir(const std::string &name);
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    // Where it could not be made, the test has failed and this names a
    // folder that does not exist, so that nothing lands elsewhere.
    const std::string &path() const { return path_; }
    std::string at(const std::string &name) const { return path_ + "/" + name; }
    bool made() const { return made_; }

private:
    std::string path_;
    bool made_ = false;
};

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
    // cycles (disc_reads) instead of sleeping through them.
    void recordCat() const;

    // Puts drive_stand_in (tests/drive_stand_in.cpp) at
    // /opt/test/drive_stand_in: a launcher under which a loop device
    // (attach_loop) answers the drive-status query as a CD-ROM drive does,
    // each answer logged in /var/log/drive.log (drive_queries).
    void standInDrive() const;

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

    ScratchDir base_{"root"};
    std::string dir_ = "/nonexistent/xm-root";  // until base_ is made
    bool ready_ = false;
};

// A script that a test runs in a root is written whole, as R"sh(...)sh" (so
// that tools/lint finds and checks it), and starts with ". /opt/test/lib.sh":
// tests/root-lib.sh, the waits that they share.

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

// Does text start with "YYYY/MM/DD HH:MM:SS "?
bool isTimeStamp(const std::string &text);

// The messages of the agent's log lines, each checked for its time stamp.
std::vector<std::string> messages(const std::string &log);

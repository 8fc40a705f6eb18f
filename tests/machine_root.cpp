#include "machine_root.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

std::string shellQuoted(const std::string &text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

int shell(const std::string &command)
{
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

const char *const kStartService =
    "/opt/xmservice/xmService 2>/tmp/agent.log &\n"
    "agent=$!\n"
    "i=0\n"
    "until [ \"$(cut -d' ' -f1 /proc/$agent/syscall 2>/dev/null)\" = 128 ] || [ $i -ge 100 ]; do\n"
    "  sleep 0.05; i=$((i+1))\n"
    "done\n";

MachineRoot::MachineRoot()
{
    char dir[] = "/tmp/xm-root-XXXXXX";
    if (mkdtemp(dir) == nullptr)
        ADD_FAILURE() << "mkdtemp failed";
    dir_ = dir;
    // XM_TEST_AGENT puts another build of the agent under test, such as a
    // ThreadSanitizer one, without building these tests again.
    const char *agent = getenv("XM_TEST_AGENT");
    std::string path = agent != nullptr && *agent != '\0' ? agent : XM_AGENT;
    EXPECT_EQ(shell(shellQuoted(XM_MACHINE_ROOT) + " " + shellQuoted(dir_) + " setup " + shellQuoted(path)), 0);
}

MachineRoot::~MachineRoot()
{
    shell("rm -rf --one-file-system " + shellQuoted(dir_));
}

void MachineRoot::write(const std::string &inside, const std::string &content, unsigned mode) const
{
    std::string path = host(inside);
    shell("mkdir -p " + shellQuoted(path.substr(0, path.rfind('/'))));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    chmod(path.c_str(), mode);
}

std::string MachineRoot::read(const std::string &inside) const
{
    return slurp(host(inside));
}

bool MachineRoot::exists(const std::string &inside) const
{
    struct stat st;
    return lstat(host(inside).c_str(), &st) == 0;
}

void MachineRoot::insertExt2Disc(const std::map<std::string, std::string> &files, const std::string &label) const
{
    std::string staging = dir_ + "/.disc";
    shell("rm -rf " + shellQuoted(staging) + " && mkdir -p " + shellQuoted(staging));
    for (const auto &[name, content] : files) {
        std::ofstream(staging + "/" + name, std::ios::binary) << content;
    }
    std::string labelOption = label.empty() ? "" : " -L " + shellQuoted(label);
    EXPECT_EQ(shell("rm -f " + shellQuoted(host("/dev/cdrom")) + " && mkfs.ext2 -q" + labelOption + " -d " +
                    shellQuoted(staging) + " " + shellQuoted(host("/dev/cdrom")) + " 1M >/dev/null 2>&1"),
              0);
    shell("rm -rf " + shellQuoted(staging));
}

MachineRoot::Run MachineRoot::run(const std::string &script) const
{
    write("/tmp/test-script.sh", script);
    std::string out = dir_ + "/.out";
    std::string err = dir_ + "/.err";
    Run result;
    result.status = shell(shellQuoted(XM_MACHINE_ROOT) + " " + shellQuoted(dir_) +
                          " run /bin/sh /tmp/test-script.sh >" + shellQuoted(out) + " 2>" + shellQuoted(err));
    result.out = slurp(out);
    result.err = slurp(err);
    return result;
}

bool isTimeStamp(const std::string &text)
{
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
    while (std::getline(in, text)) {
        if (isTimeStamp(text))
            found.push_back(text.substr(20));
        else
            ADD_FAILURE() << "not a log line: " << text;
    }
    return found;
}

// The definitions that install writes, as text, and the quoting they share;
// systemd_test.cpp, upstart_test.cpp and sysv_test.cpp install and run them
// in a machine root.
#include "xmservice/linux/identity.h"
#include "xmservice/linux/service/initsystem.h"
#include "xmservice/linux/service/systemd.h"
#include "xmservice/linux/service/sysv.h"
#include "xmservice/linux/service/upstart.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Builds the whole unit text that the cases expect, with the two path forms passed apart. The
// condition line only doubles each % so that systemd reads no specifier. The ExecStart line also
// writes a space as \x20, so the path stays one word.
std::string expectedUnit(const std::string &condition, const std::string &exec)
{
    return "[Unit]\n"
           "Description=Ximora guest agent: runs the provisioning disc's init script\n"
           "ConditionFileIsExecutable=" +
           condition +
           "\n"
           "\n[Service]\n"
           "StartLimitInterval=5\n"
           "StartLimitBurst=10\n"
           "ExecStart=" +
           exec +
           "\n"
           "\n"
           "Restart=always\n"
           "RestartSec=120\n"
           "EnvironmentFile=-/etc/sysconfig/xmService\n"
           "\n[Install]\n"
           "WantedBy=multi-user.target\n";
}

TEST(SystemdUnit, WholeText)
{
    EXPECT_EQ(systemdUnit(kServiceConfig, "/usr/sbin/xmService"),
              expectedUnit("/usr/sbin/xmService", "/usr/sbin/xmService"));
    // A space changes only the ExecStart form: "/opt/my agent/xmService" stays as it is in the
    // condition but becomes "/opt/my\x20agent/xmService" after ExecStart=.
    EXPECT_EQ(systemdUnit(kServiceConfig, "/opt/my agent/xmService"),
              expectedUnit("/opt/my agent/xmService", "/opt/my\\x20agent/xmService"));
    // "%n" would be a systemd specifier, so both lines must carry "%%n" and "50%%off". Only
    // ExecStart adds \x20 for the space.
    EXPECT_EQ(systemdUnit(kServiceConfig, "/opt/50%off/%n agent"),
              expectedUnit("/opt/50%%off/%%n agent", "/opt/50%%off/%%n\\x20agent"));
}

// The path appears bare in the processname and Provides comment lines. The word, the shell-quoted
// path, is what cmd is set to.
std::string expectedHeader(const std::string &path, const std::string &word)
{
    return "#!/bin/sh\n"
           "# For RedHat and cousins:\n"
           "# chkconfig: - 99 01\n"
           "# description: Ximora guest agent: runs the provisioning disc's init script\n"
           "# processname: " +
           path +
           "\n\n"
           "### BEGIN INIT INFO\n"
           "# Provides:          " +
           path +
           "\n"
           "# Required-Start:\n"
           "# Required-Stop:\n"
           "# Default-Start:     2 3 4 5\n"
           "# Default-Stop:      0 1 6\n"
           "# Short-Description: Ximora Service\n"
           "# Description:       Ximora guest agent: runs the provisioning disc's init script\n"
           "### END INIT INFO\n\n"
           "cmd=" +
           word + "\n";
}

TEST(SysvScript, HeaderAndCommand)
{
    struct Case {
        const char *path;
        const char *word;
    } cases[] = {
        {"/usr/sbin/xmService", "'/usr/sbin/xmService'"},
        {"/opt/my agent/xmService", "'/opt/my agent/xmService'"},
    };
    for (const Case &c : cases) {
        std::string script = sysvScript(kServiceConfig, c.path);
        std::string header = expectedHeader(c.path, c.word);
        // Only the header, up to and including the cmd= line, is compared, so the script body
        // after it is left free here. UsageNamesEveryAction checks that body's case labels.
        EXPECT_EQ(script.substr(0, header.size()), header) << c.path;
    }
}

// The words of a list such as "start|stop", sorted.
std::vector<std::string> actions(const std::string &list)
{
    // An empty list gives no words, and "a||b" gives an empty word between a and b. Sorting makes
    // two lists equal whatever order their actions came in.
    std::vector<std::string> words;
    std::istringstream in(list);
    for (std::string word; std::getline(in, word, '|');)
        words.push_back(word);
    std::sort(words.begin(), words.end());
    return words;
}

// The usage line names every action that the script's case takes, and
// those are the actions that LSB asks of an init script.
TEST(SysvScript, UsageNamesEveryAction)
{
    std::string script = sysvScript(kServiceConfig, "/usr/sbin/xmService");
    // Parsing starts at the case line, so no line before it is taken as a label. The script must
    // contain that line.
    std::istringstream lines(script.substr(script.find("\ncase \"$1\" in\n")));
    std::string taken;
    std::string usage;
    for (std::string line; std::getline(lines, line);) {
        // An action's label: four spaces, its words, a closing parenthesis.
        if (line.size() > 5 && line.compare(0, 4, "    ") == 0 && std::islower(line[4]) && line.back() == ')') {
            // Drops the four spaces and the closing parenthesis, so "    restart | force-reload)"
            // gives "restart | force-reload".
            std::string label = line.substr(4, line.size() - 5);
            // Turns " | " into "|", so labels split the same way as the usage list.
            for (size_t at; (at = label.find(" | ")) != std::string::npos;)
                label.replace(at, 3, "|");
            taken += (taken.empty() ? "" : "|") + label;
        }
        size_t at = line.find("Usage: $0 {");
        if (at != std::string::npos)
            usage = line.substr(at + 11, line.find('}', at) - at - 11);
    }
    EXPECT_EQ(actions(taken), actions("force-reload|restart|start|status|stop")) << taken;
    // Together with the check above, this makes the labels exactly the LSB set and the usage line
    // name exactly the labels, in any order.
    EXPECT_EQ(actions(usage), actions(taken)) << usage;
}

// The kill signal line and the blank line after it appear only when killSignal is true. The same
// quoted word is both tested with -x and exec'd.
std::string expectedJob(bool killSignal, const std::string &word)
{
    return std::string("# Ximora guest agent: runs the provisioning disc's init script\n\n"
                       "description    \"Ximora Service\"\n\n") +
           (killSignal ? "kill signal INT\n\n" : "") +
           "start on filesystem or runlevel [2345]\n"
           "stop on runlevel [!2345]\n\n"
           "respawn\n"
           "respawn limit 10 5\n"
           "umask 022\n\n"
           "console none\n\n"
           "pre-start script\n"
           "    if [ ! -x " +
           word +
           " ]; then\n"
           "        stop ; exit 0\n"
           "    fi\n"
           "end script\n\n"
           "script\n"
           "    if [ -f /etc/sysconfig/xmService ]; then\n"
           "        set -a\n"
           "        . /etc/sysconfig/xmService\n"
           "        set +a\n"
           "    fi\n\n"
           "    exec " +
           word +
           "\n"
           "end script\n";
}

TEST(UpstartJob, WholeText)
{
    EXPECT_EQ(upstartJob(kServiceConfig, "/usr/sbin/xmService", true), expectedJob(true, "'/usr/sbin/xmService'"));
    // A single quote is closed, written as \', and reopened, so "it's" becomes 'it'\''s' inside
    // the job.
    EXPECT_EQ(upstartJob(kServiceConfig, "/opt/it's mine/xmService", false),
              expectedJob(false, "'/opt/it'\\''s mine/xmService'"));
}

TEST(UpstartJob, KillSignalRule)
{
    struct Case {
        bool queried;
        const char *output;
        bool killSignal;
    } cases[] = {
        {true, "initctl (upstart 1.12.1)\nCopyright (C) 2006-2014 Canonical Ltd.\n", true},
        {true, "initctl (upstart 0.6.6)\n", true},
        {true, "initctl (upstart 0.7.0)\n", true},
        {true, "initctl (upstart 0.6.5)\n", false},
        {true, "initctl (upstart 0.6.4)\n", false},
        {true, "initctl (upstart 0.5.9)\n", false},
        {true, "initctl (upstart 0.3.11)\n", false},
        {true, "initctl (upstart 0.6.x)\n", true},
        {true, "initctl (upstart 0.6)\n", true},
        {true, "initctl (upstart)\n", true},
        {true, "something else 0.1.0\n", true},
        {false, "initctl (upstart 0.6.5)\n", true},
    };
    // By these cases, only a parsed version below 0.6.6 drops the kill signal line. A version that
    // does not parse, output that is not initctl's, or no query at all keeps it. When not queried,
    // the output is ignored, as the 0.6.5 case with false shows.
    for (const Case &c : cases)
        EXPECT_EQ(upstartTakesKillSignal(c.queried, c.output), c.killSignal) << c.output;
}

TEST(ShellWord, QuotesEverything)
{
    // Every word is single-quoted, even one that has nothing to quote.
    EXPECT_EQ(shellWord("/usr/sbin/xmService"), "'/usr/sbin/xmService'");
    // Inside single quotes, $(x) and backticks stay literal, so they pass through unchanged.
    EXPECT_EQ(shellWord("/opt/a b/$(x)`y`"), "'/opt/a b/$(x)`y`'");
    EXPECT_EQ(shellWord("/opt/it's"), "'/opt/it'\\''s'");
}

}  // namespace

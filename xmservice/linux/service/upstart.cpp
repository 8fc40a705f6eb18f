/*
 * Installs and controls a service as an Upstart job in /etc/init. Install asks /sbin/initctl for
 * its version, finds the Upstart mark in the output, parses the three numbers after it, and writes
 * a job with "kill signal INT" unless that version reads as 0.6.5 or older. Uninstall only removes
 * the job file; start and stop go through initctl.
 */
#include "xmservice/linux/service/upstart.h"

#include "xmservice/linux/service/initsystem.h"

#include "common/files.h"

#include <algorithm>
#include <array>

namespace {

// The text initctl --version prints just before Upstart's version number; both the detection and
// the version parse key on it.
constexpr std::string_view kUpstartMark = "initctl (upstart";

std::string jobPath(const ServiceConfig &config)
{
    return std::string("/etc/init/") + config.name + ".conf";
}

// Reads "N.N.N" at the front of text; false unless all three are numbers.
// A number too large to hold is held as the largest one, which still
// compares as newer.
bool readVersion(std::string_view text, std::array<unsigned long, 3> *version)
{
    // Once a part's digits pass this value, the part holds it.
    constexpr unsigned long kLargest = 1000000000;
    for (size_t part = 0; part < 3; part++) {
        size_t digits = 0;
        unsigned long value = 0;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
            value = std::min(kLargest, value * 10 + static_cast<unsigned long>(text[digits] - '0'));
            digits++;
        }
        if (digits == 0)
            return false;
        (*version)[part] = value;
        text.remove_prefix(digits);
        if (part < 2) {
            if (text.empty() || text[0] != '.')
                return false;
            text.remove_prefix(1);
        }
    }
    // The version may end the text or be followed by ")", a space or a newline, as in "0.6.5)";
    // anything else, such as "1.2.3a", fails the read.
    return text.empty() || text[0] == ')' || text[0] == ' ' || text[0] == '\n';
}

Result install(const ServiceConfig &config)
{
    ResultOf<std::string> prepared = prepareInstall(jobPath(config));
    if (!prepared.ok())
        return prepared;
    ResultOf<std::string> version = queryInitCommand({"/sbin/initctl", "--version"});
    // A failed query passes false, and the job then gets the kill signal stanza.
    bool killSignal = upstartTakesKillSignal(version.ok(), version.value());
    // Asked again, as the registration has always done, for a stanza that
    // this job does not write: the answer changes nothing.
    (void)queryInitCommand({"/sbin/initctl", "--version"});
    return installDefinition(jobPath(config), upstartJob(config, prepared.value(), killSignal), -1);
}

Result uninstall(const ServiceConfig &config)
{
    return removeFile(jobPath(config));
}

Result start(const ServiceConfig &config)
{
    return runInitCommand({"initctl", "start", config.name});
}

Result stop(const ServiceConfig &config)
{
    return runInitCommand({"initctl", "stop", config.name});
}

}  // namespace

bool isUpstartVersionText(std::string_view output)
{
    return output.find(kUpstartMark) != std::string_view::npos;
}

// For "initctl (upstart 1.12.1)" this reads {1, 12, 1}, which compares above {0, 6, 5} element by
// element and gives true; "0.6.5" itself gives false, being equal rather than greater. Missing
// text or an unreadable version gives true.
bool upstartTakesKillSignal(bool queried, std::string_view output)
{
    size_t at = output.find(kUpstartMark);
    if (!queried || at == std::string_view::npos)
        return true;
    output.remove_prefix(at + kUpstartMark.size());
    // Spaces between the mark and the number are skipped.
    while (!output.empty() && output[0] == ' ')
        output.remove_prefix(1);
    std::array<unsigned long, 3> version = {};
    if (!readVersion(output, &version))
        return true;
    return version > std::array<unsigned long, 3>{0, 6, 5};
}

std::string upstartJob(const ServiceConfig &config, std::string_view path, bool killSignal)
{
    // The shell runs the path in two places: one quoted word in each.
    std::string word = shellWord(path);
    std::string job = std::string("# ") + config.description + "\n\n";
    // The display name goes inside double quotes as it stands.
    job += std::string("description    \"") + config.displayName + "\"\n\n";
    if (killSignal)
        job += "kill signal INT\n\n";
    job += "start on filesystem or runlevel [2345]\n";
    job += "stop on runlevel [!2345]\n\n";
    job += "respawn\n";
    // Upstart stops respawning after 10 restarts within 5 seconds.
    job += "respawn limit 10 5\n";
    job += "umask 022\n\n";
    job += "console none\n\n";
    job += "pre-start script\n";
    // Before each start, a path that is not executable stops the job and exits with success.
    job += "    if [ ! -x " + word + " ]; then\n";
    job += "        stop ; exit 0\n";
    job += "    fi\n";
    job += "end script\n\n";
    job += "script\n";
    job += std::string("    if [ -f /etc/sysconfig/") + config.name + " ]; then\n";
    // set -a exports every variable the sysconfig file sets, so exec hands them to the agent,
    // which replaces the shell.
    job += "        set -a\n";
    job += std::string("        . /etc/sysconfig/") + config.name + "\n";
    job += "        set +a\n";
    job += "    fi\n\n";
    job += "    exec " + word + "\n";
    job += "end script\n";
    return job;
}

// This file's four actions, in the order the InitSystem aggregate takes them.
const InitSystem kUpstart = {install, uninstall, start, stop};

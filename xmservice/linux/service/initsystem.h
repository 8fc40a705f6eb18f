#pragma once

#include "xmservice/linux/service/service.h"

#include "common/result.h"

#include <string>
#include <string_view>
#include <vector>

// What the agent needs of an init system: put its definition in place and
// take it away, and have the init system start and stop the service.
struct InitSystem {
    Result (*install)(const ServiceConfig &config);
    Result (*uninstall)(const ServiceConfig &config);
    Result (*start)(const ServiceConfig &config);
    Result (*stop)(const ServiceConfig &config);
};

extern const InitSystem kSystemd;
extern const InitSystem kUpstart;
extern const InitSystem kSysV;

// systemd where it is running, Upstart where its tools say so, else SysV.
const InitSystem &chooseInitSystem();

// Helpers shared by the three.

// Runs an init-system command (not through a shell; a bare name is looked
// up on PATH); its error text when it did not exit 0.
Result runInitCommand(const std::vector<std::string> &argv);
// The same, giving what it printed; more than 64 KiB of output ends the
// command and fails.
ResultOf<std::string> queryInitCommand(const std::vector<std::string> &argv);

// The common beginning of every install: fails with "Init already exists:
// PATH" where the definition is there, else gives the running executable's
// path, as the definitions name it; refuses a path that holds a control
// character.
ResultOf<std::string> prepareInstall(const std::string &definition);
// Writes a definition whole, only where none exists yet.
Result installDefinition(const std::string &path, const std::string &content, int exactMode);

// Flushes the file system that holds /etc, where every init system keeps
// what install and uninstall change (definitions, links, their tools' own
// files): once it succeeds, a power cut keeps the registration as it is.
Result flushRegistration();

// The text as one shell word, in single quotes.
std::string shellWord(std::string_view text);

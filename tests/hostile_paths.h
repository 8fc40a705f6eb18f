#pragma once

#include "machine_root.h"

#include <filesystem>
#include <string>

// Executable paths that a definition must carry exactly: quotes, shell
// substitutions, globs, backslashes, comment and specifier marks, but no
// control character, so every init system's definition must take them.
struct HostilePath {
    const char *name;
    std::string path;
};

inline const HostilePath kHostilePaths[] = {
    {"QuotesAndSubstitutions", "/opt/h/it's \"$(touch /root/owned)\" `touch /root/owned`/xmService"},
    {"BackslashesAndGlobs", "/opt/h/a\\\\b\\ * ? [x] ~ #%n ;&|<>/xmService"},
};

// Puts a copy of the root's agent at this path inside the root, making its
// directories. Where it is the only file under /opt/h, the shell names it
// exactly as "$(find /opt/h -type f)".
inline void placeAgent(const MachineRoot &root, const std::string &inside)
{
    std::filesystem::remove_all(root.host("/opt/h"));
    std::filesystem::path target = root.host(inside);
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy_file(root.host("/opt/xmservice/xmService"), target);
}

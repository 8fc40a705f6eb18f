#include "xmservice/linux/hostname.h"

#include "common/files.h"

namespace {

constexpr const char *kNetworkFile = "/etc/sysconfig/network";
constexpr const char *kHostnameFile = "/etc/hostname";
// Network settings are a few lines: a larger file is no such thing, and
// reading it whole could exhaust the memory.
constexpr size_t kNetworkFileLimit = size_t{1} << 20;
// Made by root with mode 0600: nobody else can open either to hold the
// lock. The second is for where /run cannot hold the first (an image being
// built has none); only root can make a file in /etc.
constexpr const char *kLockFile = "/run/xmService-hostname.lock";
constexpr const char *kFallbackLockFile = "/etc/.xmService-hostname.lock";

bool setsHostNameOrNetworking(std::string_view line)
{
    size_t at = line.find_first_not_of(" \t");
    if (at == std::string_view::npos)
        return false;
    line.remove_prefix(at);
    if (line.substr(0, 7) == "export " || line.substr(0, 7) == "export\t") {
        line.remove_prefix(7);
        at = line.find_first_not_of(" \t");
        line.remove_prefix(at == std::string_view::npos ? line.size() : at);
    }
    return line.substr(0, 11) == "NETWORKING=" || line.substr(0, 9) == "HOSTNAME=";
}

// Held for the whole update, so that calls at the same time leave what
// one order of them would.
ResultOf<FileLock> lockHostNames()
{
    ResultOf<FileLock> lock = lockFile(kLockFile);
    return lock.ok() ? std::move(lock) : lockFile(kFallbackLockFile);
}

Result writeHostName(const std::string &name)
{
    if (checkFileIsExist(kNetworkFile)) {
        ResultOf<std::string> old = readFile(kNetworkFile, kNetworkFileLimit);
        if (!old.ok())
            return old;
        Result written = replaceFile(kNetworkFile, networkSettings(old.value(), name), 0666);
        // Where both exist the init system takes the name from /etc/hostname.
        if (!written.ok() || !checkFileIsExist(kHostnameFile))
            return written;
    } else if (!checkFileIsExist(kHostnameFile)) {
        return Result::success();
    }
    return replaceFile(kHostnameFile, name + "\n", 0666);
}

}  // namespace

bool isSafeHostName(std::string_view name)
{
    if (name.empty() || name.size() > 64)
        return false;
    for (char c : name) {
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '-' && c != '_' && c != '.')
            return false;
    }
    return true;
}

std::string networkSettings(std::string_view old, std::string_view name)
{
    std::string settings = "NETWORKING=yes\nHOSTNAME=";
    settings.append(name);
    settings.push_back('\n');
    while (!old.empty()) {
        size_t end = old.find('\n');
        std::string_view line = old.substr(0, end);
        old.remove_prefix(end == std::string_view::npos ? old.size() : end + 1);
        if (setsHostNameOrNetworking(line))
            continue;
        settings.append(line);
        settings.push_back('\n');
    }
    return settings;
}

Result SetComputerName(const std::string &name)
{
    if (!isSafeHostName(name))
        return Result::failure("invalid host name: it must be 1 to 64 letters, digits, '-', '_' or '.'");
    // Where neither can be locked (no /etc at all, say), it goes on without:
    // the lock only orders calls, and the writes below report their own.
    // Held, not read: it unlocks when it goes, after the write.
    // cppcheck-suppress unreadVariable
    ResultOf<FileLock> lock = lockHostNames();
    return writeHostName(name);
}

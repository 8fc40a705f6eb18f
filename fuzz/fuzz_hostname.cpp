// The host-name check and the rewritten network settings: a name passes
// only if every byte is allowed, and the settings always start with the
// two lines the agent owns, followed by the old lines it keeps, whole.
#include "xmservice/linux/hostname.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool allowed(const std::string &name)
{
    if (name.empty() || name.size() > 64)
        return false;
    const char *set = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.";
    for (char c : name) {
        if (c == '\0' || std::strchr(set, c) == nullptr)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string input(reinterpret_cast<const char *>(data), size);
    size_t split = input.find('\0');
    std::string name = input.substr(0, split);
    std::string old = split == std::string::npos ? "" : input.substr(split + 1);

    if (isSafeHostName(name) != allowed(name))
        std::abort();
    if (!allowed(name))
        return 0;
    std::string settings = networkSettings(old, name);
    std::string head = "NETWORKING=yes\nHOSTNAME=" + name + "\n";
    if (settings.compare(0, head.size(), head) != 0 || settings.back() != '\n')
        std::abort();
    // No other line may set either again, and every kept line is an old one.
    size_t at = head.size();
    while (at < settings.size()) {
        size_t end = settings.find('\n', at);
        std::string line = settings.substr(at, end - at);
        if (line.rfind("NETWORKING=", 0) == 0 || line.rfind("HOSTNAME=", 0) == 0)
            std::abort();
        if (old.find(line) == std::string::npos)
            std::abort();
        at = end + 1;
    }
    return 0;
}

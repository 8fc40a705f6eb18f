// The Upstart version rule against a second reading of the same rule: the
// three numbers after "initctl (upstart" compared with 0.6.5, written
// "kill signal INT" when newer or unreadable.
#include "xmservice/linux/service/upstart.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Compares decimal numbers of any length: -1, 0 or 1.
int compareNumbers(std::string a, std::string b)
{
    a.erase(0, std::min(a.find_first_not_of('0'), a.size() - 1));
    b.erase(0, std::min(b.find_first_not_of('0'), b.size() - 1));
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a < b ? -1 : a > b ? 1 : 0;
}

bool reference(const std::string &output)
{
    const std::string mark = "initctl (upstart";
    size_t at = output.find(mark);
    if (at == std::string::npos)
        return true;
    at += mark.size();
    while (at < output.size() && output[at] == ' ')
        at++;
    std::vector<std::string> parts(1);
    for (; at < output.size(); at++) {
        char c = output[at];
        if (c >= '0' && c <= '9')
            parts.back() += c;
        else if (c == '.' && parts.size() < 3 && !parts.back().empty())
            parts.emplace_back();
        else
            break;
    }
    if (parts.size() != 3 || parts[2].empty())
        return true;
    if (at < output.size() && output[at] != ')' && output[at] != ' ' && output[at] != '\n')
        return true;
    const char *oldest[] = {"0", "6", "5"};
    for (int i = 0; i < 3; i++) {
        int order = compareNumbers(parts[i], oldest[i]);
        if (order != 0)
            return order > 0;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string output(reinterpret_cast<const char *>(data), size);
    if (upstartTakesKillSignal(true, output) != reference(output))
        std::abort();
    if (!upstartTakesKillSignal(false, output))
        std::abort();
    return 0;
}

// Prints the agent's own service definition for an executable path, so the
// packages ship the same text that "xmService install" writes. Build-time
// only: not part of the agent.
#include "xmservice/linux/identity.h"
#include "xmservice/linux/service/systemd.h"
#include "xmservice/linux/service/sysv.h"

#include <cstdio>
#include <string>
#include <string_view>

int main(int argc, char **argv)
{
    std::string_view kind = argc == 3 ? argv[1] : "";
    std::string text;
    if (kind == "systemd") {
        text = systemdUnit(kServiceConfig, argv[2]);
    } else if (kind == "sysv") {
        text = sysvScript(kServiceConfig, argv[2]);
    } else {
        (void)std::fputs("usage: xm_definitions systemd|sysv EXECUTABLE\n", stderr);
        return 2;
    }
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0 ? 0 : 1;
}

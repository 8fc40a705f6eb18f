#include "common/shell.h"

void runShell(const std::string &commandLine, const char *shell)
{
    runProgram({shell, "-c", commandLine}, false, nullptr);
}

bool shellOutput(const std::string &commandLine, const OutputSink &sink, const char *shell)
{
    return runProgram({shell, "-c", commandLine}, false, &sink).ok();
}

ShellOutput shellOutput(const std::string &commandLine, const char *shell)
{
    ShellOutput output;
    OutputSink collect = [&output](std::string_view piece) {
        output.bytes.append(piece);
        return true;
    };
    output.ok = shellOutput(commandLine, collect, shell);
    return output;
}

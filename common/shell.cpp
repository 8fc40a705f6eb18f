/*
 * Both functions pass the command line as the shell's -c argument and leave running it to
 * runProgram.
 */
#include "common/shell.h"

void runShell(const std::string &commandLine, const char *shell)
{
    runProgram({shell, "-c", commandLine}, false, nullptr);
}

bool shellOutput(const std::string &commandLine, const OutputSink &sink, const char *shell)
{
    return runProgram({shell, "-c", commandLine}, false, &sink).ok();
}

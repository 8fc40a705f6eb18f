#include "xmservice/linux/program.h"

#include "xmservice/linux/log.h"
#include "xmservice/linux/provision.h"

#include "common/sys.h"

#include <sys/wait.h>

#include <new>

namespace {

// The loop's deepest call, a pipe read into a sink, needs a few KiB; the
// rest is room. Fixed, since a stack as large as the stack limit may not
// fit in the address space, or may exceed it.
constexpr size_t kLoopStackSize = size_t{256} * 1024;

// As process 1 of a namespace the agent adopts the orphans that a script
// leaves, and only it can reap them. Between cycles the loop, the one task
// that starts children, has none of its own left to wait for, so any child
// that has ended is an adopted one.
void reapAdopted()
{
    pid_t waited = 0;
    while (sys::waitpid(-1, nullptr, WNOHANG, &waited) == 0 && waited > 0) {
    }
}

void *loopTask(void *program)
{
    static_cast<Program *>(program)->run();
    return nullptr;
}

Result startLoop(Program *program)
{
    int err = sys::pthreadCreate(loopTask, program, kLoopStackSize);
    if (err != 0)
        return Result::failure(sys::reason(err));
    return Result::success();
}

}  // namespace

Result Program::Start(Service &)
{
    logLine("Start xmService");
    Result started = startLoop(this);
    if (!started.ok())
        logLine("start loop error:" + started.error());
    return started;
}

Result Program::retryStart(Service &)
{
    return startLoop(this);
}

Result Program::Stop(Service &)
{
    logLine("Stop xmService");
    return Result::success();
}

void Program::run()
{
    for (;;) {
        // A cycle that runs out of memory is given up like any failed one.
        try {
            provisionOnce();
        } catch (const std::bad_alloc &) {
        }
        reapAdopted();
        sys::sleep(kCyclePause);
    }
}

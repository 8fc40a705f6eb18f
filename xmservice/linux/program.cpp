#include "xmservice/linux/program.h"

#include "xmservice/linux/log.h"
#include "xmservice/linux/provision.h"

#include "common/sys.h"

#include <sys/wait.h>

#include <algorithm>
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

// How often a watched pause looks at the drive, in milliseconds: a disc
// that comes waits a quarter of a second at most.
constexpr unsigned kWatchStep = 250;

// The pause after a cycle's work. After a cycle that found no disc it ends
// as soon as one comes, so that a disc inserted now, or a drive that
// appears at boot, is read at once; after one that found a disc it is
// whole, the cadence at which its script runs again. Nothing that is no
// drive is asked: it is read on the cadence. Each look opens the drive and
// closes it again.
void pauseAfter(const CycleFound &found)
{
    unsigned left = kCyclePause;
    DriveSight last = found.drive;
    while (!found.disc && last != DriveSight::NoDrive && left > 0) {
        unsigned step = std::min(left, kWatchStep);
        sys::sleepMilliseconds(step);
        left -= step;
        DriveSight now = cdromSight();
        if (discCame(last, now))
            return;
        last = now;
    }
    if (left > 0)
        sys::sleepMilliseconds(left);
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
        // A cycle that runs out of memory is given up like any failed one,
        // and followed by a whole pause.
        CycleFound found;
        try {
            found = provisionOnce();
        } catch (const std::bad_alloc &) {
        }
        reapAdopted();
        pauseAfter(found);
    }
}

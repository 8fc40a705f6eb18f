#include "xmservice/linux/program.h"

#include "xmservice/linux/log.h"
#include "xmservice/linux/provision.h"

#include "common/sys.h"

namespace {

void *loopTask(void *program)
{
    static_cast<Program *>(program)->run();
    return nullptr;
}

}  // namespace

Result Program::Start(Service &)
{
    logLine("Start xmService");
    // The stop signals belong to the main task, which waits for them.
    int err = sys::startTask(loopTask, this, stopSignals());
    if (err != 0)
        logLine("start loop error:" + sys::reason(err));
    return Result::success();
}

Result Program::Stop(Service &)
{
    logLine("Stop xmService");
    return Result::success();
}

void Program::run()
{
    for (;;) {
        provisionOnce();
        sys::sleepSeconds(kCyclePause);
    }
}

#include "xmservice/linux/service/service.h"

#include "xmservice/linux/service/initsystem.h"

#include "common/sys.h"

#include <cerrno>
#include <csignal>

namespace {

// The signals that end the service run.
sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

}  // namespace

Service::Service(const ServiceConfig &config, ServiceHooks &hooks)
    : config_(config), hooks_(hooks), init_(chooseInitSystem())
{
}

// Whatever the outcome, the files as they now are reach the disk before
// the caller reports. A flush that fails leaves them to the next one the
// system makes, which the registration's own outcome does not change.
Result Service::Install()
{
    Result installed = init_.install(config_);
    (void)flushRegistration();
    return installed;
}

Result Service::Uninstall()
{
    Result uninstalled = init_.uninstall(config_);
    (void)flushRegistration();
    return uninstalled;
}

Result Service::StartService()
{
    return init_.start(config_);
}

Result Service::StopService()
{
    return init_.stop(config_);
}

Result Service::Run()
{
    // Blocked before the start hook: every task it starts inherits the
    // mask, so only the wait below ever takes a stop signal, and one that
    // comes during the hook waits for it.
    sigset_t stopping = stopSignals();
    // Fails only for a set it cannot take, and this one it takes.
    (void)sys::rtSigprocmask(SIG_BLOCK, stopping);
    Result started = hooks_.Start(*this);
    // A stop signal ends each pause of the retries at once.
    int signal = 0;
    while (!started.ok() && sys::sigtimedwait(stopping, kStartRetryPause, &signal) == EAGAIN)
        started = hooks_.retryStart(*this);
    // Fails only for a set it cannot take, as above.
    if (signal == 0)
        (void)sys::sigwait(stopping, &signal);
    // The signals stay blocked, so any that follow are absorbed.
    return hooks_.Stop(*this);
}

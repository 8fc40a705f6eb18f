#include "xmservice/linux/service/service.h"

#include "xmservice/linux/service/initsystem.h"

#include "common/sys.h"

#include <csignal>

sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

Service::Service(const ServiceConfig &config, ServiceHooks &hooks)
    : config_(config), hooks_(hooks), init_(chooseInitSystem())
{
}

Result Service::Install()
{
    return init_.install(config_);
}

Result Service::Uninstall()
{
    return init_.uninstall(config_);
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
    hooks_.Start(*this);
    // Caught only from here on: before the start hook has returned a
    // termination signal keeps its default effect.
    sigset_t stopping = stopSignals();
    sys::blockSignals(stopping);
    int signal = 0;
    sys::waitSignal(stopping, &signal);
    // The signals stay blocked, so any that follow are absorbed.
    return hooks_.Stop(*this);
}

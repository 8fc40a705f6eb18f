#include "xmservice/linux/service/service.h"

#include "xmservice/linux/program.h"
#include "xmservice/linux/service/initsystem.h"

#include "common/sys.h"

#include <csignal>

Service::Service(const ServiceConfig &config, Program &program)
    : config_(config), program_(program), init_(chooseInitSystem())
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
    program_.Start(*this);
    // Caught only from here on: before the start hook has returned a
    // termination signal keeps its default effect.
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGTERM);
    sigaddset(&stopping, SIGINT);
    sys::blockSignals(stopping);
    int signal = 0;
    sys::waitSignal(stopping, &signal);
    // The signals stay blocked, so any that follow are absorbed.
    return program_.Stop(*this);
}

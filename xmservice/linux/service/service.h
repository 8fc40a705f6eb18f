#pragma once

#include "common/result.h"

class Service;
struct InitSystem;

// The service's fixed definition: its name, display name and description.
struct ServiceConfig {
    const char *name;
    const char *displayName;
    const char *description;
};

// Seconds between the tries of a start hook that failed.
inline constexpr unsigned kStartRetryPause = 5;

// What the service run calls: the start hook before it waits for a stop
// signal, the stop hook once one has come. A start hook that fails has its
// work tried again by retryStart each pause of the wait, until that
// succeeds or a stop signal comes.
class ServiceHooks {
public:
    virtual Result Start(Service &service) = 0;
    virtual Result retryStart(Service &service) = 0;
    virtual Result Stop(Service &service) = 0;

protected:
    ~ServiceHooks() = default;
};

// The service handle: the definition, the hooks, and the init system of
// this machine, chosen once when the handle is made. One per process.
class Service {
public:
    Service(const ServiceConfig &config, ServiceHooks &hooks);

    // The service run: start hook, wait for SIGTERM or SIGINT (trying a
    // failed start again each pause), stop hook.
    Result Run();

    // Registration with the init system chosen when the handle was made.
    Result Install();
    Result Uninstall();
    Result StartService();
    Result StopService();

private:
    ServiceConfig config_;
    ServiceHooks &hooks_;
    const InitSystem &init_;
};

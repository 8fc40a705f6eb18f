#pragma once

#include "common/result.h"

class Program;
struct InitSystem;

// The service's fixed definition.
struct ServiceConfig {
    const char *name;
    const char *displayName;
    const char *description;
};

inline constexpr ServiceConfig kServiceConfig = {
    "xmService",
    "Ximora Service",
    "Ximora guest agent: runs the provisioning disc's init script",
};

// The service handle: the definition, the program's hooks, and the init
// system of this machine, chosen once when the handle is made. One per
// process.
class Service {
public:
    Service(const ServiceConfig &config, Program &program);

    // The service run: start hook, wait for SIGTERM or SIGINT, stop hook.
    Result Run();

    // Registration with the init system chosen when the handle was made.
    Result Install();
    Result Uninstall();
    Result StartService();
    Result StopService();

    const ServiceConfig &config() const { return config_; }

private:
    ServiceConfig config_;
    Program &program_;
    const InitSystem &init_;
};

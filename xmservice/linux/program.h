#pragma once

#include "xmservice/linux/service/service.h"

#include "common/result.h"

// The service itself. It holds no data: the loop remembers nothing from
// one cycle to the next.
class Program : public ServiceHooks {
public:
    // Logs the start and sets the provisioning loop going on a task of its
    // own; where that task cannot be made yet (a limit on threads or
    // memory), logs why once and fails.
    Result Start(Service &service) override;
    // Tries again, silently, to set the loop going.
    Result retryStart(Service &service) override;
    Result Stop(Service &service) override;
    // The provisioning loop; never returns.
    void run();
};

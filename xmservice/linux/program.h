#pragma once

#include "common/result.h"

class Service;

// The service itself. It holds no data: the loop remembers nothing from
// one cycle to the next.
class Program {
public:
    // Logs the start and sets the provisioning loop going on a task of its own.
    Result Start(Service &service);
    Result Stop(Service &service);
    // The provisioning loop; never returns.
    void run();
};

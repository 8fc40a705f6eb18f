#pragma once

#include "xmservice/linux/service/service.h"

// The agent's own name, display name and description, as every service
// definition carries them.
inline constexpr ServiceConfig kServiceConfig = {
    "xmService",
    "Ximora Service",
    "Ximora guest agent: runs the provisioning disc's init script",
};

#pragma once

#include "common/result.h"

#include <string>

// False only when the path (links followed) does not exist; any other
// failure to look counts as presence.
bool checkFileIsExist(const std::string &path);

// Creates this one directory, mode 0777 less the umask.
Result Mkdir(const std::string &path);

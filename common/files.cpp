#include "common/files.h"

#include "common/sys.h"

#include <cerrno>

bool checkFileIsExist(const std::string &path)
{
    return sys::stat(path.c_str(), true) != ENOENT;
}

Result Mkdir(const std::string &path)
{
    int err = sys::mkdir(path.c_str(), 0777);
    if (err != 0)
        return Result::failure("mkdir " + path + ": " + sys::reason(err));
    return Result::success();
}

#pragma once
// The kind of failure a system error number stands for.
#include "mpq/base/Result.h"

#include <cerrno>

namespace mpq {

inline ErrorCode CodeOfSystemError(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return ErrorCode::NotFound;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
        return ErrorCode::NoSpace;
    case EWOULDBLOCK:
        return ErrorCode::Busy;
    default:
        return ErrorCode::Io;
    }
}

} // namespace mpq

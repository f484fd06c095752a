#pragma once
// Errors the operating system reports through errno, in one wording:
// "<what failed>: <the system's own text>", with the errno kept beside it.

#include <cerrno>
#include <string_view>

#include "base/result.h"

namespace lumeran {

Error system_error(std::string_view what, int code = errno);

}  // namespace lumeran

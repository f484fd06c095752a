/*
 * Joins the caller's words to strerror's text and keeps the code beside them.
 */
#include "base/system_error.h"

#include <cstring>
#include <string>

namespace lumeran {

Error system_error(std::string_view what, int code) {
    return Error{std::string(what) + ": " + std::strerror(code), code};
}

}  // namespace lumeran

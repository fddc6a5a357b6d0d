/*
 * Words an errno value through the standard generic category, whose codes are POSIX errno numbers;
 * callers pass the value in.
 */
#include "core/system_text.h"

#include <system_error>

namespace core {

std::string system_text(int err) { return std::generic_category().message(err); }

std::string cannot(std::string_view what, std::string_view path, int err) {
    std::string out = "cannot ";
    out.append(what).append(" ").append(path).append(": ").append(system_text(err));
    return out;
}

}  // namespace core

/*
 * Turns an operating system error number into its message text.
 */
#include "base/system_error.h"

#include <system_error>

namespace tamrix {

std::string system_error_text(int code) { return std::system_category().message(code); }

}  // namespace tamrix

// The operating system's wording for an error number, which file and device failures carry
// to the user.
#pragma once

#include <string>

namespace tamrix {

// The operating system's description of errno `code` (for example "Permission denied").
std::string system_error_text(int code);

}  // namespace tamrix

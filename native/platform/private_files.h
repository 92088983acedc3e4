// Folders and files that hold the user's data or secrets: created readable by the owner only.
#pragma once

#include <filesystem>
#include <string>

#include "base/expected.h"
#include "base/system_error.h"  // the wording of every failure here

namespace tamrix::platform {

// Creates `dir` and every missing parent with mode 0700. Folders that already exist keep
// their mode. Fails with the operating system's description of the failure.
Expected<void, std::string> create_private_directories(const std::filesystem::path& dir);

}  // namespace tamrix::platform

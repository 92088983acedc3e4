// Whole-file replacement that survives a crash or power cut: readers see the old file or the
// new one, never a truncated mix.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace tamrix {

// The temporary file used while replacing `target`: its name followed by ".tmp".
std::filesystem::path temp_path_for(const std::filesystem::path& target);

// Writes `contents` to temp_path_for(target) with `mode`, flushes it to the disk, renames it
// over `target` and flushes the folder. Fails with the operating system's description of the
// failure; `target` is then untouched (a temporary file that could not be renamed stays).
Expected<void, std::string> write_file_atomically(const std::filesystem::path& target, std::string_view contents,
                                                  mode_t mode = 0600);

}  // namespace tamrix

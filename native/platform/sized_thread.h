// Runs one piece of work on a new thread with a stack of a chosen size and waits for it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "base/expected.h"

namespace tamrix::platform {

// Fails (without running `work`) when the thread cannot be started. `name` is cut to the 15
// characters the system keeps.
Expected<void, std::string> run_on_sized_thread(std::size_t stack_bytes, const std::string& name,
                                                std::function<void()> work);

}  // namespace tamrix::platform

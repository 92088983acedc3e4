// Starts the printer's two background tasks (warm-up and keep-alive) on the runtime, reading
// the printer configuration from the key-value store. The setup's printer hooks.
#pragma once

#include <memory>

#include "app/runtime.h"
#include "app/secure_store.h"

namespace tamrix::app {

void start_printer_warmup(Runtime& runtime, std::shared_ptr<SecureStore> store);
void start_printer_keepalive(Runtime& runtime, std::shared_ptr<SecureStore> store);

}  // namespace tamrix::app

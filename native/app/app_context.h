// The application context: everything the program is built with before any of its own state
// exists — product name, identifier and version, the main window's shape, the deployment
// settings and what the loopback host serves (the embedded interface files, the content
// policies and the shell internals). `main` builds it on a short-lived thread with a large stack.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "app/deployment_settings.h"
#include "app/loopback_host.h"
#include "app/ui_files.h"
#include "platform/window.h"

namespace tamrix::app {

inline constexpr const char* kProductName = "Tamrix POS Billing";
inline constexpr const char* kMainWindowLabel = "main";
inline constexpr std::size_t kContextThreadStack = 8u * 1024u * 1024u;

struct MainWindowConfig {
  std::string label = kMainWindowLabel;
  std::string title = kProductName;
  platform::LogicalSize default_size;
  platform::LogicalSize minimum_size;
};

struct AppContext {
  std::string product_name = kProductName;
  std::string identifier;
  std::string version;
  MainWindowConfig window;
  DeploymentSettings deployment;
  HostContent content;
};

// Reads the deployment settings and prepares the host's content from `files`. Throws when the
// embedded index cannot be unpacked (the build is broken).
AppContext create_app_context(std::span<const EmbeddedFile> files);

// Tells the page whether the program can show a file dialog (it has its desktop window, or a
// prepared answer stands in for one); without one the page leaves out the file-picking actions.
void describe_file_dialogs(AppContext& context, bool available);

}  // namespace tamrix::app

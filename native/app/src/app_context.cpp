/*
 * Gathers what the native shell needs to open its window and serve the page: identity, window
 * sizes, the page's files and HTML, its policies and its startup script. The origins allowed by
 * the policies and the script's config come from one read of the environment, kept in the context
 * so that describe_file_dialogs can rebuild the script later.
 */
#include "app/app_context.h"

#include <memory>
#include <stdexcept>

#include "app/app_state.h"
#include "app/content_policy.h"
#include "app/setup.h"
#include "app/shell_internals.h"
#include "app/window_state.h"

namespace tamrix::app {

AppContext create_app_context(std::span<const EmbeddedFile> files) {
  AppContext context;
  context.identifier = kAppIdentifier;
  context.version = std::string(kAppVersion);
  context.window.default_size = kDefaultWindowSize;
  context.window.minimum_size = kMinimumWindowSize;
  context.deployment = DeploymentSettings::from_environment();

  const auto origins = context.deployment.configured_origins();
  auto ui = std::make_shared<const UiFiles>(files);
  // Without an index page the HTML keeps its default; one that cannot be unpacked throws.
  if (const EmbeddedFile* index = ui->find("/index.html")) {
    auto html = unpack(*index);
    if (!html) throw std::runtime_error(html.error());
    context.content.index_html = with_page_policy(std::move(*html), page_content_policy(origins));
  }
  context.content.files = std::move(ui);
  context.content.shell_policy = shell_content_policy(origins);
  context.content.internals_script = shell_internals_script(context.deployment.page_config());
  return context;
}

void describe_file_dialogs(AppContext& context, bool available) {
  nlohmann::json config = context.deployment.page_config();
  config["fileDialogs"] = available;
  context.content.internals_script = shell_internals_script(config);
}

}  // namespace tamrix::app

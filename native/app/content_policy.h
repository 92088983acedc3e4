// The two content security policies of the interface. The page carries its own in a meta
// element of index.html; the host sends the shell's policy as a header with every file. A load
// has to satisfy both. Each admits, besides its fixed lists, the cloud origins configured
// through the deployment settings (never anything the page itself writes).
#pragma once

#include <string>
#include <vector>

namespace tamrix::app {

// The page document's policy; `configured_origins` join its connection sources.
std::string page_content_policy(const std::vector<std::string>& configured_origins = {});

// The shell's policy; `configured_origins` join its connection and image sources. It also
// forbids framing the interface by any page.
std::string shell_content_policy(const std::vector<std::string>& configured_origins = {});

// `html` with the content of its Content-Security-Policy meta element replaced by `policy`;
// unchanged when it has none.
std::string with_page_policy(std::string html, const std::string& policy);

}  // namespace tamrix::app

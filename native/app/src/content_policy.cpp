/*
 * Builds Content-Security-Policy texts and writes a policy into a page's HTML. The page and shell
 * builders each pair directives with their sources, add the configured origins through the join
 * helpers, and let render make one line of them. with_page_policy puts a finished policy in place
 * of the one in the page's meta tag, and never adds a tag. Nothing is kept between calls; the
 * caller carries the policy from one step to the next.
 */
#include "app/content_policy.h"

#include <initializer_list>
#include <string_view>

namespace tamrix::app {
namespace {

// Styles and fonts are the program's own (the fonts ship with the interface, so it renders
// offline); images come from the product's own image delivery, a cloud file store and a
// stock-photo service.
constexpr std::string_view kImageHosts = "https://imagedelivery.net https://storage.googleapis.com https://images.unsplash.com";

// The name is a view and must point at text that outlives the directive, as the literals below do.
// The sources are owned because some are built by join at run time.
struct Directive {
  std::string_view name;
  std::string sources;
};

std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const auto part : parts) {
    // Empty parts are skipped, so having no configured origins leaves no stray space: "a", "" and
    // "b" give "a b".
    if (part.empty()) continue;
    if (!out.empty()) out += ' ';
    out += part;
  }
  return out;
}

std::string join_origins(const std::vector<std::string>& origins) {
  std::string out;
  for (const auto& origin : origins) {
    if (!out.empty()) out += ' ';
    out += origin;
  }
  return out;
}

// Separates directives without a trailing semicolon: default-src with 'self' and object-src with
// 'none' give "default-src 'self'; object-src 'none'".
std::string render(std::initializer_list<Directive> directives) {
  std::string out;
  for (const auto& directive : directives) {
    if (!out.empty()) out += "; ";
    out += directive.name;
    out += ' ';
    out += directive.sources;
  }
  return out;
}

}  // namespace

// The configured origins widen connect-src only, as img-src already admits any http or https host.
// Kinds not listed, such as media-src, fall back to default-src.
std::string page_content_policy(const std::vector<std::string>& configured_origins) {
  const std::string extra = join_origins(configured_origins);
  return render({
      {"default-src", "'self'"},
      {"script-src", "'self' 'unsafe-inline' 'unsafe-eval'"},
      {"style-src", "'self' 'unsafe-inline'"},
      {"font-src", "'self'"},
      {"img-src", "'self' data: blob: http: https:"},
      {"connect-src",
       join({"'self' http://localhost:* ws://localhost:* http://127.0.0.1:* ws://127.0.0.1:*",
             "https://*.tamrix.in wss://*.tamrix.in https://*.tamrixpos.com wss://*.tamrixpos.com",
             "https://*.workers.dev wss://*.workers.dev",
             "https://generativelanguage.googleapis.com https://api.groq.com", extra})},
  });
}

// Here the configured origins go into both img-src and connect-src, since images are limited to
// named hosts. Browsers honour frame-ancestors only in a response header, not in a meta tag.
std::string shell_content_policy(const std::vector<std::string>& configured_origins) {
  const std::string extra = join_origins(configured_origins);
  return render({
      {"default-src", "'self' 'unsafe-inline'"},
      {"script-src", "'self' 'unsafe-inline' 'unsafe-eval'"},
      {"style-src", "'self' 'unsafe-inline'"},
      {"font-src", "'self'"},
      {"img-src", join({"'self' data: blob: https://*.tamrix.in https://*.tamrixpos.com https://*.workers.dev",
                        kImageHosts, extra})},
      {"connect-src",
       join({"'self' ws://localhost:* http://localhost:8090 http://127.0.0.1:8090",
             "https://tamrix-pos.pages.dev https://*.tamrix.in https://tamrixpos.com https://*.tamrixpos.com",
             "https://bot.tamrix.in https://*.workers.dev https://*.googleapis.com https://api.groq.com", extra})},
      {"media-src", "'self' data: blob:"},
      {"object-src", "'none'"},
      {"base-uri", "'self'"},
      {"frame-ancestors", "'none'"},
  });
}

std::string with_page_policy(std::string html, const std::string& policy) {
  const std::string marker = "http-equiv=\"Content-Security-Policy\"";
  const auto meta = html.find(marker);
  if (meta == std::string::npos) return html;
  const std::string content = "content=\"";
  // The search starts at the marker, so the content attribute is found only when it follows
  // http-equiv.
  const auto start = html.find(content, meta);
  const auto tag_end = html.find('>', meta);
  // A match beyond the closing bracket belongs to a later element; replacing it would damage that
  // one, so the page is returned as it came.
  if (start == std::string::npos || (tag_end != std::string::npos && start > tag_end)) return html;
  const auto value = start + content.size();
  // The value ends at the next double quote. The policies built above use only single quotes in
  // their fixed text, so they fit inside the attribute.
  const auto end = html.find('"', value);
  if (end == std::string::npos) return html;
  html.replace(value, end - value, policy);
  return html;
}

}  // namespace tamrix::app

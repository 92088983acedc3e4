// The product's own cloud: every fixed host name the outbound guards know, and the built-in
// addresses the deployment settings default to. This is the one place they are written down.
#pragma once

#include <array>
#include <string_view>

namespace tamrix::net::cloud {

// The maker's short domain; its subdomains carry the maker's own services.
inline constexpr std::string_view kMakerDomain = "tamrix.in";
// The messaging-bot server.
inline constexpr std::string_view kBotHost = "bot.tamrix.in";
// The SaaS domain: account and menu API.
inline constexpr std::string_view kSaasDomain = "tamrixpos.com";
// The web app, hosted on the static-site platform's shared domain.
inline constexpr std::string_view kWebAppHost = "tamrix-pos.pages.dev";
inline constexpr std::string_view kWebAppParentDomain = "pages.dev";
// The serverless worker platform: its shared domain (the sync worker lives there) and the
// platform maker's developer domain.
inline constexpr std::string_view kWorkerPlatformDomain = "workers.dev";
inline constexpr std::string_view kWorkerPlatformDeveloperDomain = "cloudflare.com";
inline constexpr std::string_view kSyncWorkerHost = "tamrix-sync.tamrix.workers.dev";
// The two AI providers the advisor and the invoice scan call.
inline constexpr std::string_view kGenerativeAiHost = "generativelanguage.googleapis.com";
inline constexpr std::string_view kGenerativeAiDomain = "googleapis.com";
inline constexpr std::string_view kSecondAiHost = "api.groq.com";
inline constexpr std::string_view kSecondAiDomain = "groq.com";

// Built-in values of the deployment settings TAMRIX_API_URL, TAMRIX_SYNC_URL and
// BOT_SERVER_URL.
inline constexpr std::string_view kDefaultApiUrl = "https://api.tamrixpos.com";
inline constexpr std::string_view kDefaultSyncUrl = "https://tamrix-sync.tamrix.workers.dev";
inline constexpr std::string_view kDefaultBotServerUrl = "https://bot.tamrix.in";

// The Origin the request relay adds for requests that leave the local network.
inline constexpr std::string_view kWebAppOrigin = "https://tamrix-pos.pages.dev";

// Request guard: exact hosts, then domains whose subdomains pass.
inline constexpr std::array<std::string_view, 6> kAllowedRequestHosts = {
    kMakerDomain, kBotHost, kSecondAiHost, kSaasDomain, kWebAppHost, kGenerativeAiHost,
};
inline constexpr std::array<std::string_view, 7> kAllowedRequestDomains = {
    kWebAppParentDomain, kMakerDomain,         kWorkerPlatformDomain, kWorkerPlatformDeveloperDomain,
    kSaasDomain,         kGenerativeAiDomain,  kSecondAiDomain,
};

// Link guard, walked in this order.
inline constexpr std::array<std::string_view, 9> kAllowedLinkDomains = {
    kWebAppHost, kSaasDomain, kSyncWorkerHost, "wa.me", "api.whatsapp.com", "web.whatsapp.com",
    "github.com", kMakerDomain, kBotHost,
};

}  // namespace tamrix::net::cloud

/*
 * Relays one HTTP request for a caller and turns the outcome into a JSON answer with ok, status,
 * statusText, headers and data. The target is checked against the allow list before anything is
 * sent, and redirects are followed here, hop by hop, so that each new destination passes the same
 * check. A refused target, or a failure after the first answer, comes back as an error, while a
 * first request that fails is reported as an ordinary answer.
 */
#include "net/net_request.h"

#include <algorithm>
#include <cctype>

#include "base/unicode_text.h"
#include "net/cloud_hosts.h"
#include "net/http_reason.h"

namespace tamrix::net {
namespace {

using nlohmann::ordered_json;

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

ordered_json net_response(long status, std::string_view status_text, ordered_json headers, ordered_json data) {
  ordered_json answer = ordered_json::object();
  answer["ok"] = status >= 200 && status <= 299;
  answer["status"] = status;
  answer["statusText"] = to_valid_utf8(status_text);
  answer["headers"] = std::move(headers);
  answer["data"] = std::move(data);
  return answer;
}

// The first request could not be completed: answered, not rejected.
ordered_json not_completed(const HttpFailure& failure) {
  // A timeout reads as 408 and other failures as 500, with the description repeated under
  // data.error.
  return net_response(failure.timed_out ? 408 : 500,
                      failure.timed_out ? std::string_view("Request Timeout") : failure.description,
                      ordered_json::object(), ordered_json{{"error", failure.description}});
}

ordered_json final_answer(const HttpResponse& response) {
  // Lower-case names; a later header of the same name replaces the earlier one.
  nlohmann::json headers = nlohmann::json::object();
  // The map is sorted, so headers come out in alphabetical order. A value that fails the
  // visible-ASCII test is skipped and leaves an earlier one of the same name in place.
  for (const auto& [name, value] : response.headers) {
    if (!is_visible_ascii(value)) continue;
    std::string key = to_valid_utf8(name);
    std::transform(key.begin(), key.end(), key.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    headers[key] = value;
  }
  // Copied out here because the headers are moved away when the answer is built.
  const std::string content_type = headers.contains("content-type") ? headers["content-type"].get<std::string>() : "";
  ordered_json data = decode_body_data(response.body, content_type);
  return net_response(response.status, reason_phrase(response.status), ordered_json(std::move(headers)),
                      std::move(data));
}

}  // namespace

Expected<ordered_json, std::string> net_request(const RelayContext& context, const NetRequestParams& params) {
  const auto target = parse_url(params.url);
  if (!target || !context.allow_list.allows(*target)) {
    return fail(std::string("Blocked: Request target not allowed"));
  }

  const auto timeout = effective_timeout(params.timeout);
  const std::string method = read_method(params.method.value_or("GET"));
  // Decided once, on the first target: hub requests on the local network carry no Origin.
  const bool local = is_local_network_host(*target->host);
  const bool caller_origin = std::any_of(params.headers.begin(), params.headers.end(),
                                         [](const HttpHeader& h) { return iequals(h.first, "origin"); });
  const auto body = body_text(params.body);

  // Builds the request for the first send and for every hop. The timeout starts afresh each time,
  // and an Origin supplied by the caller suppresses the default one.
  const auto build = [&](const Url& url, const std::string& hop_method) {
    HttpRequest request;
    request.method = hop_method;
    request.url = url.href();
    request.timeout = timeout;
    request.skip_followed_redirect_body = true;
    if (!caller_origin && !local) request.headers.emplace_back("Origin", std::string(cloud::kWebAppOrigin));
    request.headers.insert(request.headers.end(), params.headers.begin(), params.headers.end());
    if (method_sends_body(hop_method)) request.body = body;
    return request;
  };

  auto sent = context.client.send(build(*target, method));
  if (!sent) return not_completed(sent.error());
  HttpResponse response = std::move(sent.value());

  for (int hops = 0;; ++hops) {
    const auto location = followable_location(response);
    if (!location) break;
    // Relative Locations resolve against the first target, on every hop.
    const auto next = parse_url(*location, &*target);
    // Checked before the hop limit, so a forbidden destination is reported as blocked even when
    // the limit is reached too.
    if (!next || !context.allow_list.allows(*next)) {
      return fail(std::string("Blocked: Redirect destination not allowed"));
    }
    // With a limit of N, N redirects are followed and the next one fails.
    if (hops == kMaxRedirectHops) return fail(std::string("HTTP error: too many redirects"));
    // A POST answered with 303 goes on as a GET without its body; one answered with 307 is sent
    // again as a POST with it.
    const bool to_get = response.status == 301 || response.status == 302 || response.status == 303;
    auto hop = context.client.send(build(*next, to_get ? std::string("GET") : method));
    if (!hop) return fail("HTTP error: " + hop.error().description);
    response = std::move(hop.value());
  }
  return final_answer(response);
}

}  // namespace tamrix::net

#include "app/loopback_host.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <httplib.h>

#include <charconv>
#include <future>
#include <optional>
#include <span>
#include <utility>

#include "app/launch_settings.h"
#include "app/shell_internals.h"

namespace tamrix::app {
namespace {

constexpr const char* kLoopbackAddress = "127.0.0.1";
constexpr const char* kJson = "application/json";
// Threads that serve connections: each open event stream holds one, and so does each call that
// waits for its turn or its task.
constexpr std::size_t kServingThreads = 64;
// Commands carry whole batches and logos; nothing legitimate comes near this.
constexpr std::size_t kMaxBody = 64u * 1024u * 1024u;
// A quiet event stream sends a comment this often, so a page that has gone is noticed.
constexpr std::chrono::seconds kStreamKeepAlive{15};

int status_for(InvokeOutcome outcome) {
  switch (outcome) {
    case InvokeOutcome::Resolved:
      return 200;
    case InvokeOutcome::NotFound:
      return 404;
    case InvokeOutcome::InvalidArguments:
      return 400;
    case InvokeOutcome::Rejected:
    case InvokeOutcome::MissingState:
      return 500;
  }
  return 500;
}

std::optional<std::string> header(const httplib::Request& request, const char* name) {
  if (request.get_header_value_count(name) != 1) return std::nullopt;
  return request.get_header_value(name);
}

// The value of cookie `name` in a Cookie header ("a=1; b=2").
std::optional<std::string> cookie_value(const httplib::Request& request, const std::string& name) {
  for (std::size_t i = 0; i < request.get_header_value_count("Cookie"); ++i) {
    const std::string line = request.get_header_value("Cookie", i);
    std::size_t start = 0;
    while (start < line.size()) {
      std::size_t end = line.find(';', start);
      if (end == std::string::npos) end = line.size();
      std::string_view pair(line.data() + start, end - start);
      while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
      if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
        return std::string(pair.substr(name.size() + 1));
      }
      start = end + 1;
    }
  }
  return std::nullopt;
}

std::optional<std::uint64_t> parse_seq(const std::string& text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty() || value == 0) return std::nullopt;
  return value;
}

bool plain_channel(const std::string& text) {
  if (text.empty() || text.size() > 64) return false;
  for (const char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) {
      return false;
    }
  }
  return true;
}

// Bodies go out through a sized provider, which httplib sends as they are: it would otherwise
// compress each answer again on the fly, which costs more than it saves on loopback.
void send_bytes(httplib::Response& response, std::span<const char> bytes, const std::string& type,
                std::shared_ptr<const void> keep_alive = nullptr) {
  response.set_content_provider(bytes.size(), type,
                                [bytes, keep_alive](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                  return sink.write(bytes.data() + offset, length);
                                });
}

void send_text(httplib::Response& response, std::string text, const std::string& type) {
  auto owned = std::make_shared<const std::string>(std::move(text));
  send_bytes(response, std::span<const char>(owned->data(), owned->size()), type, owned);
}

void answer_json_text(httplib::Response& response, int status, const std::string& text) {
  response.status = status;
  send_text(response, nlohmann::json(text).dump(), kJson);
}

void add_common_headers(httplib::Response& response) {
  response.set_header("X-Content-Type-Options", "nosniff");
  response.set_header("Referrer-Policy", "no-referrer");
  if (!response.has_header("Cache-Control")) response.set_header("Cache-Control", "no-store");
}

// The listening socket must not outlive us in a program we start (an installer, the opener).
void listening_socket_options(socket_t socket) {
  int yes = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  ::fcntl(socket, F_SETFD, FD_CLOEXEC);
}

}  // namespace

Expected<std::unique_ptr<LoopbackHost>, std::string> LoopbackHost::bind(HostOptions options) {
  auto server = std::make_unique<httplib::Server>();
  server->set_address_family(AF_INET);
  // Headers and body go out in separate writes; without this each answer waits for the
  // client's delayed acknowledgement (tens of milliseconds).
  server->set_tcp_nodelay(true);
  server->set_socket_options(listening_socket_options);
  int port = options.port;
  if (port == 0) {
    port = server->bind_to_any_port(kLoopbackAddress);
  } else if (!server->bind_to_port(kLoopbackAddress, port)) {
    port = -1;
  }
  if (port <= 0) {
    return fail("Cannot listen on " + std::string(kLoopbackAddress) + ":" + std::to_string(options.port) +
                " (is another program using it? TAMRIX_UI_PORT picks another port)");
  }
  return std::make_unique<LoopbackHost>(PrivateTag{}, std::move(options), std::move(server),
                                        static_cast<std::uint16_t>(port));
}

LoopbackHost::LoopbackHost(PrivateTag, HostOptions options, std::unique_ptr<httplib::Server> server,
                           std::uint16_t port)
    : options_(std::move(options)),
      server_(std::move(server)),
      port_(port),
      origin_("http://" + std::string(kLoopbackAddress) + ":" + std::to_string(port)),
      host_header_(std::string(kLoopbackAddress) + ":" + std::to_string(port)),
      // Cookies are shared by every port of a host; the port in the name keeps two copies apart.
      cookie_name_("tamrix_launch_" + std::to_string(port)) {
  sequencer_ = std::make_unique<CallSequencer>([this](CallSequencer::Job job) { dispatcher_.post(std::move(job)); });
  install_routes();
}

LoopbackHost::~LoopbackHost() { stop(); }

std::string LoopbackHost::launch_url() const {
  return origin_ + kLaunchPath + "?token=" + options_.token;
}

bool LoopbackHost::request_allowed(const httplib::Request& request) const {
  // DNS rebinding and requests meant for another server: the Host must be ours exactly.
  const auto host = header(request, "Host");
  if (!host || *host != host_header_) return false;
  // Pages of other origins, including other ports of this machine.
  if (request.has_header("Origin")) {
    const auto origin = header(request, "Origin");
    if (!origin || *origin != origin_) return false;
  }
  // Scripts and images that another page embeds send no Origin; the browser still says where
  // the request comes from.
  if (request.has_header("Sec-Fetch-Site")) {
    const auto site = header(request, "Sec-Fetch-Site");
    if (!site || (*site != "same-origin" && *site != "none")) return false;
  }
  if (request.path == kLaunchPath) return true;  // it checks its own token
  if (const auto given = header(request, kTokenHeader)) return same_token(options_.token, *given);
  const auto cookie = cookie_value(request, cookie_name_);
  return cookie && same_token(options_.token, *cookie);
}

void LoopbackHost::install_routes() {
  httplib::Server& server = *server_;
  server.new_task_queue = [] {
    // httplib takes ownership of the queue it is given.
    return new httplib::ThreadPool(kServingThreads);
  };
  server.set_payload_max_length(kMaxBody);
  server.set_keep_alive_max_count(1000);
  // An idle connection is dropped soon: the stop waits for every connection to end, and the
  // page opens a new one in no time on loopback.
  server.set_keep_alive_timeout(1);

  server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    if (request_allowed(request)) return httplib::Server::HandlerResponse::Unhandled;
    answer_json_text(response, 403, "Forbidden");
    return httplib::Server::HandlerResponse::Handled;
  });
  server.set_post_routing_handler([](const httplib::Request&, httplib::Response& response) {
    add_common_headers(response);
  });

  server.Get(kLaunchPath, [this](const httplib::Request& request, httplib::Response& response) {
    if (request.get_param_value_count("token") != 1 ||
        !same_token(options_.token, request.get_param_value("token"))) {
      answer_json_text(response, 403, "Forbidden");
      return;
    }
    response.set_header("Set-Cookie", cookie_name_ + "=" + options_.token + "; Path=/; HttpOnly; SameSite=Strict");
    response.set_redirect("/", 303);
  });

  server.Get("/__shell/internals.js", [this](const httplib::Request&, httplib::Response& response) {
    const std::string& script = options_.content.internals_script;
    send_bytes(response, std::span<const char>(script.data(), script.size()), "text/javascript; charset=utf-8");
  });

  server.Post(R"(/ipc/(.*))", [this](const httplib::Request& request, httplib::Response& response) {
    std::optional<std::uint64_t> seq;
    if (request.has_header(kSeqHeader)) {
      const auto text = header(request, kSeqHeader);
      seq = text ? parse_seq(*text) : std::nullopt;
      if (!seq) return answer_json_text(response, 400, std::string(kSeqHeader) + " must be a positive whole number");
    }
    std::string channel;
    if (request.has_header(kChannelHeader)) {
      const auto text = header(request, kChannelHeader);
      if (!text || !plain_channel(*text)) {
        return answer_json_text(response, 400, std::string(kChannelHeader) + " must be 1 to 64 letters or digits");
      }
      channel = *text;
    }

    auto answer = std::make_shared<std::promise<InvokeAnswer>>();
    std::future<InvokeAnswer> answered = answer->get_future();
    Responder respond([answer](InvokeAnswer value) { answer->set_value(std::move(value)); });
    std::string command = request.matches[1];
    std::string args = request.body.empty() ? std::string("{}") : request.body;
    sequencer_->submit(channel, seq,
                       [this, command = std::move(command), args = std::move(args), respond = std::move(respond)] {
                         options_.invoke(command, args, respond);
                       });
    const InvokeAnswer result = answered.get();
    response.status = status_for(result.outcome);
    send_text(response, result.json, kJson);
  });

  server.Get("/__shell/events", [this](const httplib::Request&, httplib::Response& response) {
    auto subscription = options_.events->subscribe();
    auto opened = std::make_shared<bool>(false);
    response.set_header("Cache-Control", "no-store");
    response.set_chunked_content_provider(
        "text/event-stream", [subscription, opened](std::size_t, httplib::DataSink& sink) {
          if (!*opened) {
            *opened = true;
            static constexpr std::string_view kHello = "retry: 1000\n: open\n\n";
            return sink.write(kHello.data(), kHello.size());
          }
          const auto message = subscription->next(kStreamKeepAlive);
          if (subscription->closed()) {
            sink.done();
            return true;
          }
          const std::string frame = message ? "data: " + *message + "\n\n" : std::string(": keep-alive\n\n");
          return sink.write(frame.data(), frame.size());
        });
  });

  server.Post("/__shell/close", [this](const httplib::Request&, httplib::Response& response) {
    if (options_.request_close) options_.request_close();
    response.status = 202;
    send_text(response, "null", kJson);
  });

  server.Get(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
    const auto& content = options_.content;
    if ((request.path == "/" || request.path == "/index.html") && !content.index_html.empty()) {
      response.set_header("Content-Security-Policy", content.shell_policy);
      response.set_header("Cache-Control", "no-cache");
      send_bytes(response, std::span<const char>(content.index_html.data(), content.index_html.size()),
                 std::string(content_type_for("/index.html")));
      return;
    }
    const EmbeddedFile* file = content.files ? content.files->find(request.path) : nullptr;
    if (file == nullptr) return answer_json_text(response, 404, "Not found");
    response.set_header("Content-Security-Policy", content.shell_policy);
    response.set_header("Cache-Control", "no-cache");
    const std::string type(content_type_for(file->path));
    // The stored bytes go out as they are to a client that reads Brotli.
    if (request.get_header_value("Accept-Encoding").find("br") != std::string::npos) {
      response.set_header("Content-Encoding", "br");
      response.set_header("Vary", "Accept-Encoding");
      send_bytes(response, std::span<const char>(reinterpret_cast<const char*>(file->brotli.data()), file->brotli.size()),
                 type);
      return;
    }
    auto unpacked = unpack(*file);
    if (!unpacked) return answer_json_text(response, 500, unpacked.error());
    response.set_header("Vary", "Accept-Encoding");
    send_text(response, std::move(*unpacked), type);
  });
}

void LoopbackHost::start() {
  if (serving_.joinable()) return;
  serving_ = std::thread([this] { server_->listen_after_bind(); });
}

void LoopbackHost::stop() {
  if (stopped_) return;
  stopped_ = true;
  if (options_.events) options_.events->close();
  server_->stop();
  // Running requests finish here; their calls still have the dispatcher and the runtime.
  if (serving_.joinable()) serving_.join();
  sequencer_.reset();
  dispatcher_.stop();
}

}  // namespace tamrix::app

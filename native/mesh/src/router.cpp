#include "mesh/router.h"

#include <exception>
#include <optional>
#include <semaphore>
#include <string_view>
#include <utility>

#include "mesh/protocol.h"
#include "mesh/pull.h"
#include "mesh/push.h"

namespace tamrix::mesh {

namespace {

using json = nlohmann::json;
using httplib::ContentReader;
using httplib::Request;
using httplib::Response;

using PushSlots = std::counting_semaphore<kMaxConcurrentPushes>;

void write_reply(Response& res, MeshReply reply) {
  res.status = reply.status;
  for (auto& [name, value] : reply.headers) res.set_header(name, value);
  if (!reply.body.empty()) {
    res.body = std::move(reply.body);
    res.set_header("Content-Type", reply.content_type);
  }
}

MeshReply ping_reply() {
  MeshReply reply =
      mesh_json_reply(200, {{"success", true}, {"node", kMeshNodeName}, {"timestamp", now_millis()}});
  reply.headers = mesh_cors_headers();
  return reply;
}

MeshReply preflight_reply() {
  MeshReply reply = mesh_status_reply(200);
  reply.headers = mesh_cors_headers();
  return reply;
}

std::string_view query_of(std::string_view target) {
  const size_t mark = target.find('?');
  return mark == std::string_view::npos ? std::string_view{} : target.substr(mark + 1);
}

MeshReply serve_pull(const MeshHubContext& hub, const Request& req) {
  // An undecodable query is refused before anything else, in plain text like the other
  // framework refusals.
  auto query = decode_pull_query(query_of(req.target));
  if (!query) return MeshReply{400, query.error(), "text/plain; charset=utf-8", {}};
  if (!check_mesh_token(req.headers, *hub.pairing_token)) return mesh_error_reply(401, kUnauthorizedText);

  const std::int64_t since = parse_since(query->since);
  auto rows = read_pull_rows(*hub.database, since, read_active_restaurant(*hub.active_restaurant_id));
  if (!rows) return mesh_error_reply(500, rows.error());
  json reply = {{"success", true}, {"orders", std::move(rows->orders)}, {"orderItems", std::move(rows->order_items)}};
  reply["timestamp"] = now_millis();  // after both reads
  return mesh_json_reply(200, reply);
}

// The answer to a request whose method carries no body.
MeshReply answer_without_body(const MeshHubContext& hub, const Request& req) {
  switch (classify_mesh_request(req.method, req.path)) {
    case MeshRoute::Ping:
      return ping_reply();
    case MeshRoute::PingPreflight:
      return preflight_reply();
    case MeshRoute::Pull:
      return serve_pull(hub, req);
    case MeshRoute::Forbidden:
      return mesh_status_reply(403);
    case MeshRoute::NotFound:
      return mesh_status_reply(404);
    case MeshRoute::Push:
    case MeshRoute::MethodNotAllowed:
      break;
  }
  return mesh_status_reply(405);
}

bool carries_body(const std::string& method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

// Reads the body through `receiver`. A multipart body can only be read part by part, so for
// one the receiver sees the parts' contents.
bool read_body(const Request& req, const ContentReader& reader, const httplib::ContentReceiver& receiver) {
  if (req.is_multipart_form_data()) {
    return reader([](const httplib::MultipartFormData&) { return true; }, receiver);
  }
  return reader(receiver);
}

// Reads and drops a body the hub does not use (up to the limit), so that the peer, still
// sending, gets to read the answer instead of a reset connection.
void discard_body(const Request& req, const ContentReader& reader) {
  size_t seen = 0;
  (void)read_body(req, reader, [&seen](const char*, size_t length) {
    seen += length;
    return seen <= kMeshBodyLimit;
  });
}

// The whole body, or none when it is over the limit or broken off.
std::optional<std::string> read_capped_body(const Request& req, const ContentReader& reader) {
  std::string body;
  const auto declared = req.get_header_value<std::uint64_t>("Content-Length");
  if (declared > 0 && declared <= kMeshBodyLimit) body.reserve(declared);
  bool over_limit = false;
  const bool complete = reader([&](const char* data, size_t length) {
    if (length > kMeshBodyLimit - body.size()) {
      over_limit = true;
      return false;
    }
    body.append(data, length);
    return true;
  });
  if (!complete || over_limit) return std::nullopt;
  return body;
}

MeshReply serve_push(const MeshHubContext& hub, PushSlots& slots, const Request& req, const ContentReader& reader) {
  // The token is checked from the headers alone: an unpaired peer never gets a body buffered.
  if (!check_mesh_token(req.headers, *hub.pairing_token)) {
    discard_body(req, reader);
    return mesh_error_reply(401, kUnauthorizedText);
  }
  if (!slots.try_acquire_for(kPushSlotWait)) {
    discard_body(req, reader);
    return mesh_error_reply(503, kPushesBusyText);
  }
  struct SlotRelease {
    PushSlots& slots;
    ~SlotRelease() { slots.release(); }
  } release{slots};

  if (req.is_multipart_form_data()) {
    discard_body(req, reader);
    return mesh_error_reply(500, "Push body must be JSON, not multipart form data");
  }
  auto body = read_capped_body(req, reader);
  if (!body) return mesh_error_reply(413, kPayloadTooLargeText);
  return handle_mesh_push(*hub.database, *hub.active_restaurant_id, std::move(*body));
}

std::string exception_text(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "Unknown error";
}

}  // namespace

void build_mesh_router(httplib::Server& server, MeshHubContext hub) {
  server.set_payload_max_length(kMeshBodyLimit);

  // Requests without a body are answered here, before the framework's own routing.
  server.set_pre_routing_handler([hub](const Request& req, Response& res) {
    if (carries_body(req.method)) return httplib::Server::HandlerResponse::Unhandled;
    write_reply(res, answer_without_body(hub, req));
    return httplib::Server::HandlerResponse::Handled;
  });

  // Requests with a body reach these before the body is read.
  auto slots = std::make_shared<PushSlots>(kMaxConcurrentPushes);
  const httplib::Server::HandlerWithContentReader with_body = [hub, slots](const Request& req, Response& res,
                                                                            const ContentReader& reader) {
    const MeshRoute route = classify_mesh_request(req.method, req.path);
    if (route == MeshRoute::Push) return write_reply(res, serve_push(hub, *slots, req, reader));
    discard_body(req, reader);
    write_reply(res, mesh_status_reply(route == MeshRoute::NotFound ? 404 : 405));
  };
  server.Post(".*", with_body);
  server.Put(".*", with_body);
  server.Patch(".*", with_body);
  server.Delete(".*", with_body);

  server.set_exception_handler([](const Request&, Response& res, std::exception_ptr error) {
    res.headers.clear();
    res.body.clear();
    write_reply(res, mesh_error_reply(500, exception_text(error)));
  });
}

}  // namespace tamrix::mesh

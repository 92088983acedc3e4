/*
 * Answers the hub's HTTP requests in two steps. The headers are judged first: a push must carry
 * the pairing token and then get one of a few slots, a body sent to another path is refused, and
 * the rest go through. An admitted request then moves to a worker pool, where its route is worked
 * out again and a MeshReply is built and turned into the HTTP message. A push has its token
 * checked in the first step, a pull in the second. The slot bookkeeping takes no lock, so it must
 * stay on the io thread.
 */
#include "mesh/router.h"

#include <deque>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>

#include "mesh/protocol.h"
#include "mesh/pull.h"
#include "net/http_server.h"
#include "mesh/push.h"

namespace tamrix::mesh {

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using json = nlohmann::json;
using net::HttpAdmission;
using net::IncomingRequest;
using net::IncomingHead;

// Bodies of requests other than a push are never used; a GET that sends one anyway is read up
// to this much and dropped.
constexpr std::uint64_t kIgnoredBodyLimit = 64 * 1024;

// Uses set, which replaces a field of the same name, so the reply's own headers win over those
// http_answer put there.
http::message_generator write_reply(const IncomingHead& head, MeshReply reply) {
  auto answer = net::http_answer(head, static_cast<unsigned>(reply.status), std::move(reply.body), reply.content_type);
  for (auto& [name, value] : reply.headers) answer.set(name, value);
  return answer;
}

MeshReply ping_reply() {
  MeshReply reply =
      mesh_json_reply(200, {{"success", true}, {"node", kMeshNodeName}, {"timestamp", now_millis()}});
  reply.headers = mesh_cors_headers();
  reply.headers.emplace_back(kMeshExchangeHeader, std::to_string(kMeshExchangeVersion));
  return reply;
}

MeshReply preflight_reply() {
  MeshReply reply = mesh_status_reply(200);
  reply.headers = mesh_cors_headers();
  return reply;
}

// "/api/mesh/pull?since=5" gives "/api/mesh/pull"; with no question mark, find answers npos and
// substr keeps the whole target.
std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

std::string_view query_of(std::string_view target) {
  const size_t mark = target.find('?');
  return mark == std::string_view::npos ? std::string_view{} : target.substr(mark + 1);
}

// The views point into the head, so they hold only while it lives; the query is cut off first, so
// it cannot affect the route.
MeshRoute route_of(const IncomingHead& head) {
  const auto method = head.method_string();
  const auto target = head.target();
  return classify_mesh_request(std::string_view(method.data(), method.size()),
                               path_of(std::string_view(target.data(), target.size())));
}

MeshReply serve_pull(const MeshHubContext& hub, const IncomingRequest& req) {
  // An undecodable query is refused before anything else, in plain text like the other
  // framework refusals.
  const auto target = req.target();
  auto query = decode_pull_query(query_of(std::string_view(target.data(), target.size())));
  if (!query) return MeshReply{400, query.error(), "text/plain; charset=utf-8", {}};
  // The header step lets pulls through without looking at the token, so this check is what guards
  // the rows.
  if (!check_mesh_token(req.base(), *hub.pairing_token)) return mesh_error_reply(401, kUnauthorizedText);

  const std::int64_t since = parse_since(query->since);
  auto rows = read_pull_rows(*hub.database, since, read_active_restaurant(*hub.active_restaurant_id));
  if (!rows) return mesh_error_reply(500, rows.error());
  json reply = {{"success", true}, {"exchange", kMeshExchangeVersion}, {"orders", std::move(rows->orders)}, {"orderItems", std::move(rows->order_items)}};
  reply["timestamp"] = now_millis();  // after both reads
  MeshReply answer = mesh_json_reply(200, reply);
  answer.headers.emplace_back(kMeshExchangeHeader, std::to_string(kMeshExchangeVersion));
  return answer;
}

// Runs on a worker thread and may throw; handle turns that into a 500. Push checks no token here
// because admit has already done so.
MeshReply serve(const MeshHubContext& hub, IncomingRequest& req) {
  switch (route_of(req.base())) {
    case MeshRoute::Ping:
      return ping_reply();
    case MeshRoute::PingPreflight:
      return preflight_reply();
    case MeshRoute::Pull:
      return serve_pull(hub, req);
    case MeshRoute::Push: {
      const auto type = req[http::field::content_type];
      if (std::string_view(type.data(), type.size()).starts_with("multipart/form-data")) {
        return mesh_error_reply(500, "Push body must be JSON, not multipart form data");
      }
      // Only the header's presence counts: a value of "0" means the same as "1".
      const bool bills_unbilled = req.find(kBillsUnbilledHeader) != req.end();
      // Takes just the body out of the request; the headers stay in place, and handle still needs
      // them to write the reply.
      return handle_mesh_push(*hub.database, *hub.active_restaurant_id, std::move(req.body()), hub.events.get(),
                              bills_unbilled);
    }
    case MeshRoute::Forbidden:
      return mesh_status_reply(403);
    case MeshRoute::NotFound:
      return mesh_status_reply(404);
    case MeshRoute::MethodNotAllowed:
      break;
  }
  return mesh_status_reply(405);
}

// Rethrows to learn the type: a null pointer, or something thrown that is not a std::exception,
// ends as "Unknown error".
std::string exception_text(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "Unknown error";
}

// A few slots for push bodies, handed out on the io thread; a push that finds none free waits
// for one without holding a thread, and is refused when none comes in time.
class PushSlots : public std::enable_shared_from_this<PushSlots> {
 public:
  using Granted = std::function<void(std::shared_ptr<void> slot)>;  // none: timed out

  PushSlots(asio::io_context& io, int count) : io_(io), free_(count) {}

  // Calls granted either at once, inside this call, or later from the timer or a release, so
  // callers must not rely on anything they do after acquire.
  void acquire(Granted granted) {
    if (free_ > 0) {
      --free_;
      return granted(make_slot());
    }
    auto waiter = std::make_shared<Waiter>(Waiter{asio::steady_timer(io_, kPushSlotWait), std::move(granted)});
    waiting_.push_back(waiter);
    // The handler holds both the queue and the waiter, which keeps the timer alive until it fires
    // or is cancelled.
    waiter->timer.async_wait([self = shared_from_this(), waiter](boost::system::error_code ec) {
      if (ec || !waiter->granted) return;  // handed a slot meanwhile
      std::erase(self->waiting_, waiter);
      // Emptied before the call, so that nothing the callback sets off can grant this waiter a
      // second time.
      auto granted = std::exchange(waiter->granted, nullptr);
      granted(nullptr);
    });
  }

 private:
  // An empty granted marks a waiter that has had its answer.
  struct Waiter {
    asio::steady_timer timer;
    Granted granted;
  };

  // Released where the request ends, on the io thread.
  std::shared_ptr<void> make_slot() {
    // The pointer is only a token and its deleter frees no memory: dropping the last copy calls
    // release. Holding self keeps the queue alive as long as any slot is out.
    return std::shared_ptr<void>(this, [self = shared_from_this()](void*) { self->release(); });
  }

  // Passes the slot straight to the longest waiting push and leaves free_ alone. With both of two
  // slots taken and one push waiting, a release keeps free_ at 0 and the waiter goes ahead; the
  // count rises only when nobody waits.
  void release() {
    while (!waiting_.empty()) {
      auto waiter = waiting_.front();
      waiting_.pop_front();
      auto granted = std::exchange(waiter->granted, nullptr);
      // Cancelling cannot recall a timer that has already expired with its handler queued; that
      // handler finds granted empty and does nothing.
      waiter->timer.cancel();
      if (granted) return granted(make_slot());
    }
    ++free_;
  }

  asio::io_context& io_;
  // Above zero only while waiting_ is empty, so a newcomer cannot overtake a push already in the
  // queue.
  int free_;
  std::deque<std::shared_ptr<Waiter>> waiting_;
};

class MeshRouter final : public net::HttpHandler {
 public:
  MeshRouter(MeshHubContext hub, asio::io_context& io, asio::thread_pool& work)
      : hub_(std::move(hub)), work_(work), slots_(std::make_shared<PushSlots>(io, kMaxConcurrentPushes)) {}

  // Decides before the body is read. A push's decision may come after this call has returned.
  void admit(const IncomingHead& head, std::optional<std::uint64_t>, const Decide& decide) override {
    const MeshRoute route = route_of(head);
    if (route != MeshRoute::Push) {
      // A body sent to any other path is never read: the bare answer goes out at once.
      if (head.method() == http::verb::post || head.method() == http::verb::put || head.method() == http::verb::patch ||
          head.method() == http::verb::delete_) {
        // Every known path gets 405 here, even one whose GET would be served.
        return decide(refusal(head, mesh_status_reply(route == MeshRoute::NotFound ? 404 : 405)));
      }
      return decide(HttpAdmission{std::nullopt, kIgnoredBodyLimit, nullptr});
    }
    // The token is checked from the headers alone: an unpaired peer never gets a body buffered.
    if (!check_mesh_token(head, *hub_.pairing_token)) return decide(refusal(head, mesh_error_reply(401, kUnauthorizedText)));
    // Copies the head and the callback, since the references passed to admit may be gone by the
    // time a slot is free.
    slots_->acquire([decide, head](std::shared_ptr<void> slot) {
      if (!slot) return decide(refusal(head, mesh_error_reply(503, kPushesBusyText)));
      // The slot travels with the admission and frees itself when its last holder lets go.
      decide(HttpAdmission{std::nullopt, kMeshBodyLimit, std::move(slot)});
    });
  }

  // Moves the work off the io thread. The job has its own copy of the hub context, so it does not
  // depend on the router still being there.
  void handle(IncomingRequest request, std::shared_ptr<net::HttpExchange> exchange) override {
    asio::post(work_, [hub = hub_, request = std::move(request), exchange = std::move(exchange)]() mutable {
      MeshReply reply;
      try {
        reply = serve(hub, request);
      } catch (...) {
        reply = mesh_error_reply(500, exception_text(std::current_exception()));
      }
      exchange->respond(write_reply(request.base(), std::move(reply)));
    });
  }

  http::message_generator too_large(const IncomingHead& head) override {
    return write_reply(head, mesh_error_reply(413, kPayloadTooLargeText));
  }
  http::message_generator busy(const IncomingHead& head) override {
    return write_reply(head, mesh_error_reply(503, kPushesBusyText));
  }

 private:
  // Pairs a ready answer with a body limit of zero and no slot.
  static HttpAdmission refusal(const IncomingHead& head, MeshReply reply) {
    return HttpAdmission{write_reply(head, std::move(reply)), 0, nullptr};
  }

  MeshHubContext hub_;
  asio::thread_pool& work_;
  // Must be owned by a shared_ptr, because timers and slots take their own share through
  // shared_from_this.
  std::shared_ptr<PushSlots> slots_;
};

}  // namespace

// The context and the pool are kept by reference, so both must outlive the handler.
std::shared_ptr<net::HttpHandler> build_mesh_router(MeshHubContext hub, asio::io_context& io, asio::thread_pool& work) {
  return std::make_shared<MeshRouter>(std::move(hub), io, work);
}

}  // namespace tamrix::mesh

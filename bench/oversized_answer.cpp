// Peak memory of a 1 GiB answer to net_request: a loopback server streams it (once with its
// length declared, once chunked without one) and the relay refuses it at the 64 MiB cap. The
// figure is the rise of the process's peak resident size (VmHWM) over the request; it should
// stay well under 100 MB whatever the answer's size.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "net/net_request.h"

namespace {

// Sent as 1,024 blocks of 1 MiB.
constexpr std::uint64_t kAnswerSize = 1024ull * 1024 * 1024;

// Matches the field only at the start of a line. stol skips the blanks after the colon and stops
// before "kB", so a line with 20480 kB gives 20480. A field that is not found gives -1.
long status_kb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// Writing 5 makes Linux set the peak back to the current resident size. Without it an earlier,
// higher peak would hide the rise of the next request.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL matters because the client
    // is expected to hang up midway: without it, writing to the closed connection would raise
    // SIGPIPE and end the process.
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

// Answers every request with 1 GiB of zeros until the client hangs up.
class GiantAnswerServer {
 public:
  // The port is left at 0, so the system picks a free one and getsockname reads it back. The
  // thread starts last, when the listener is ready and `port_` is known.
  explicit GiantAnswerServer(bool chunked) : chunked_(chunked) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 4) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The flag is set before the listener is shut down, so a thread woken from accept finds it set.
  // The join comes last because the thread uses this object's members.
  ~GiantAnswerServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/giant"; }

 private:
  void serve() {
    // One block is sent again and again. The server shares the process being measured, so building
    // the whole answer here would add its 1 GiB to the peak.
    const std::string zeros(1 << 20, '0');
    while (!stopping_) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::string request;
      char buffer[4096];
      // The end of the request's headers may be split between two reads, so the search covers all
      // that has arrived.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n";
      head += chunked_ ? "Transfer-Encoding: chunked\r\n\r\n" : "Content-Length: " + std::to_string(kAnswerSize) + "\r\n\r\n";
      bool open = send_all(fd, head.data(), head.size());
      // Chunk sizes are hexadecimal: 100000 is 1,048,576, the length of `zeros`. The two must
      // change together.
      const std::string chunk_head = "100000\r\n";
      // `open` turns false at the first failed send, which ends the answer early once the client
      // has gone.
      for (std::uint64_t sent = 0; open && sent < kAnswerSize; sent += zeros.size()) {
        if (chunked_) open = send_all(fd, chunk_head.data(), chunk_head.size());
        open = open && send_all(fd, zeros.data(), zeros.size());
        if (chunked_) open = open && send_all(fd, "\r\n", 2);
      }
      // The empty chunk marks a complete chunked answer, so it goes out only if every block did.
      if (open && chunked_) send_all(fd, "0\r\n\r\n", 5);
      ::close(fd);
    }
  }

  bool chunked_;
  int listener_ = -1;
  int port_ = 0;
  // Atomic because the destructor writes it while the server thread reads it.
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

void run(benchmark::State& state, bool chunked) {
  GiantAnswerServer server(chunked);
  auto client = tamrix::net::build_http_client({tamrix::net::ProxySettings{}, {}});
  if (!client.ok()) throw std::runtime_error(client.error());
  // Only this server's address is on the list given to net_request.
  const tamrix::net::RequestAllowList allow_list({server.url()});
  long peak_rise_kb = 0;
  for (auto _ : state) {
    reset_peak();
    // Read just after the reset, the peak equals the current resident size, so the difference
    // afterwards is what the request added.
    const long before_kb = status_kb("VmHWM");
    auto answer = tamrix::net::net_request({**client, allow_list}, {server.url(), "GET", {}, std::nullopt, 60000});
    const long after_kb = status_kb("VmHWM");
    // A refusal is a call that succeeds with "ok" set to false. A failed call, or an answer that
    // was let through, stops the benchmark.
    if (!answer.ok() || (*answer)["ok"] != false) {
      state.SkipWithError(answer.ok() ? "the giant answer was not refused" : answer.error().c_str());
      break;
    }
    // Keeps the worst round. The figures are in KB, so 70,656 is shown as 69.00 MB.
    peak_rise_kb = std::max(peak_rise_kb, after_kb - before_kb);
  }
  state.counters["peak_rss_rise_MB"] = static_cast<double>(peak_rise_kb) / 1024.0;
  std::printf("net_request: 1 GiB answer (%s) refused at the 64 MiB cap; peak memory (VmHWM) rose by %.2f MB\n",
              chunked ? "chunked" : "declared length", static_cast<double>(peak_rise_kb) / 1024.0);
}

void BM_OneGibAnswerDeclared(benchmark::State& state) { run(state, false); }
void BM_OneGibAnswerChunked(benchmark::State& state) { run(state, true); }

// Much of the work happens outside the calling thread, so real time is reported instead of that
// thread's CPU time.
BENCHMARK(BM_OneGibAnswerDeclared)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OneGibAnswerChunked)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

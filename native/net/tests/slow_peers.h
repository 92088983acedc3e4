// Peers that open connections and then take their time: the header of a request dripped a byte
// at a time, never finished. Tests use them against the HTTP servers' deadlines.
#pragma once

#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>

namespace tamrix::testing {

class DrippingPeers {
 public:
  // `count` connections to 127.0.0.1:`port`, each from `source` (a loopback address).
  DrippingPeers(std::uint16_t port, int count, const std::string& source = "127.0.0.1") {
    using boost::asio::ip::tcp;
    for (int i = 0; i < count; ++i) {
      tcp::socket socket(io_);
      socket.open(tcp::v4());
      socket.bind(tcp::endpoint(boost::asio::ip::make_address(source), 0));
      socket.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
      timeval wait{3, 0};
      ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
      sockets_.push_back(std::move(socket));
    }
    dripper_ = std::thread([this] {
      const std::string header = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
      std::size_t at = 0;
      while (!stop_.load()) {
        for (auto& socket : sockets_) {
          boost::system::error_code ignored;
          const char byte = at < header.size() ? header[at] : 'a';
          socket.write_some(boost::asio::buffer(&byte, 1), ignored);
        }
        ++at;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
    });
  }
  ~DrippingPeers() {
    stop_.store(true);
    dripper_.join();
  }

  // How many of the connections the server has closed (a read ends at once instead of waiting).
  int closed_by_server() {
    int closed = 0;
    for (auto& socket : sockets_) {
      char byte;
      boost::system::error_code ec;
      socket.read_some(boost::asio::buffer(&byte, 1), ec);
      if (ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset) ++closed;
    }
    return closed;
  }

 private:
  boost::asio::io_context io_;
  std::vector<boost::asio::ip::tcp::socket> sockets_;
  std::atomic<bool> stop_{false};
  std::thread dripper_;
};

}  // namespace tamrix::testing

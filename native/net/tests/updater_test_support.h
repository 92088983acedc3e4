// Shared by the updater tests: an emitter that records events, and the SHA-512 Base64 text
// a manifest carries for given bytes.
#pragma once

#include <openssl/evp.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/event_emitter.h"

namespace tamrix::net::testing {

// Keeps the emitted events in arrival order behind one mutex, so a test can read them while
// another thread is still emitting.
class RecordingEmitter : public EventEmitter {
 public:
  void emit(const std::string& event, const nlohmann::json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(event, payload);
  }
  std::vector<std::pair<std::string, nlohmann::json>> events() {
    std::lock_guard lock(mutex_);
    // The copy is made before the lock is released, so the caller's list stays as it is when later
    // events arrive.
    return events_;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    // events() takes the lock itself; holding mutex_ here as well would deadlock, since std::mutex
    // is not recursive.
    for (const auto& [name, payload] : events()) out.push_back(name);
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
};

inline std::string sha512_base64(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha512(), nullptr);
  // Four characters for every three bytes, rounded up: a 64-byte digest gives 4 * (66 / 3) = 88.
  // The NUL that EVP_EncodeBlock adds lands on the string's own terminator.
  std::string encoded(4 * ((length + 2) / 3), '\0');
  encoded.resize(static_cast<std::size_t>(
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), digest, static_cast<int>(length))));
  return encoded;
}

inline std::string manifest_text(const std::string& version, const std::string& path, const std::string& sha512) {
  return "version: " + version + "\npath: " + path + "\nsha512: " + sha512 + "\nreleaseDate: '2026-03-05T10:00:00Z'\n";
}

}  // namespace tamrix::net::testing

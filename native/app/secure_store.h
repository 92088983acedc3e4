// The native core's persistent settings: text keys to JSON values, kept in memory and written
// whole to "tamrix_store.json" in the data folder after every change. Secret values are
// protected per user before they reach the file ("encrypted_dpapi:" + lower-case hex).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/service_error.h"
#include "base/poison_mutex.h"
#include "mesh/hub_store.h"

namespace tamrix::app {

inline constexpr const char* kStoreMutexPoisoned = "Store mutex poisoned";
inline constexpr std::string_view kProtectedPrefix = "encrypted_dpapi:";
inline constexpr const char* kMeshSecretKey = "mesh.secret";
// Setup records here the path of the copy the last crash-loop rollback kept, so the page can say
// where it is and how to put it back.
inline constexpr std::string_view kRollbackKeptCopyKey = "watchdog.rollbackKeptCopy";

// Also the hub's view of the store (its pairing secret), which the hub's commands take.
class SecureStore : public mesh::HubStore {
 public:
  struct PrivateTag {};
  SecureStore(PrivateTag, std::filesystem::path path, nlohmann::json map);
  SecureStore(const SecureStore&) = delete;
  SecureStore& operator=(const SecureStore&) = delete;

  // The value under `key` (protected values as their plain text), or none when absent.
  ServiceResult<std::optional<nlohmann::json>> get(const std::string& key);
  // Stores `value` (protecting a secret key's text first) and rewrites the file. When the file
  // write fails the new value stays in memory and the file keeps its previous content.
  ServiceStatus set(const std::string& key, nlohmann::json value);
  // Removes `key` when present and rewrites the file in every case.
  ServiceStatus remove(const std::string& key);
  // The value when it is a JSON text; none for an absent key, another type or any error.
  std::optional<std::string> get_string(const std::string& key) override;

  Expected<std::string, std::string> pairing_secret() override;
  Expected<std::string, std::string> new_pairing_secret() override;

  const std::filesystem::path& path() const { return path_; }

  void poison_for_test() { map_.poison_for_test(); }

 private:
  friend ServiceResult<std::string> get_or_create_mesh_secret(SecureStore& store);
  friend ServiceResult<std::string> create_mesh_secret(SecureStore& store);

  using Guard = PoisonMutex<nlohmann::json>::Guard;
  ServiceStatus put_locked(Guard& map, const std::string& key, nlohmann::json value);
  ServiceStatus save_locked(const nlohmann::json& map);

  std::filesystem::path path_;
  PoisonMutex<nlohmann::json> map_;  // one JSON object; also serialises every write of the file
};

// Creates the data folder (owner-only) when missing and reads the store file; a missing file
// gives an empty store. An unusable one (damaged, not one JSON object, nested too deep) gives an
// empty store too, but is first renamed "tamrix_store.json.unreadable-<time>" so nothing it
// holds is lost, and `log` is told.
ServiceResult<std::shared_ptr<SecureStore>> load_secure_store(const std::filesystem::path& data_dir,
                                                               const std::function<void(const std::string&)>& log = {});

// Keys the page may read and write: "windowState", "db.configured", "watchdog.rollbackKeptCopy"
// (where the last crash-loop rollback kept the replaced database) and the prefixes "printer.",
// "auth.", "restaurant.", "staff." and "bot.". Case-sensitive; "mesh.secret" never.
bool is_allowed_store_key(std::string_view key);

// get() for an allowed key; "Unauthorized store key: <key>" for any other.
ServiceResult<std::optional<nlohmann::json>> get_allowed_store_value(SecureStore& store, const std::string& key);

// The hub pairing secret (64 lower-case hex characters), made and stored on first use. The
// read and the creation are one step under the store lock, so callers racing on first use all
// get the same secret.
ServiceResult<std::string> get_or_create_mesh_secret(SecureStore& store);

// Always makes, stores and answers a new pairing secret.
ServiceResult<std::string> create_mesh_secret(SecureStore& store);

}  // namespace tamrix::app

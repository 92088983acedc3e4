/*
 * Checks the key-value store through the real file it writes, by comparing bytes, permissions and
 * parsed JSON on disk with what the store answers in memory. Most tests follow one path: load a
 * store, change it, read the file directly, then load a second store over the same folder to show
 * what a new process would see. The fixture gives each test its own data folder and key folder,
 * and tests reach failure cases by damaging those folders between calls. Two tests at the edges
 * need no folder: the table of keys open to the pages, and the text shown for each kind of error.
 */
#include "app/secure_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/tests/temp_folder.h"

namespace tamrix::app {
namespace {

using nlohmann::json;
using testing::ScopedEnv;
using testing::TempFolder;

// Binary mode keeps the bytes as they are, so exact comparisons hold. A file that is missing or
// cannot be opened reads as an empty string, so check existence separately where that difference
// matters.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and a load
// right after sees all the bytes. The parent folder must already exist: a failed open is not
// reported here.
void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Empty text passes, because all_of over no characters is true. Callers that need some digits must
// check the length as well.
bool is_lower_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A store in a fresh data folder, with the protection key in a fresh folder of its own.
class SecureStoreTest : public ::testing::Test {
 protected:
  // Each call loads a separate store from disk, which is how the tests stand in for a restart. The
  // check is EXPECT because ASSERT can only be used in a function returning void; on failure the
  // caller gets a null pointer.
  std::shared_ptr<SecureStore> load() {
    auto store = load_secure_store(data_dir());
    EXPECT_TRUE(store.ok());
    return store.ok() ? *store : nullptr;
  }
  // Two levels below the temporary folder, and not created here, so a load or the first save has
  // to make both levels.
  std::filesystem::path data_dir() const { return dir_.path() / "data" / "tamrix-desktop-app"; }
  std::filesystem::path store_file() const { return data_dir() / "tamrix_store.json"; }
  // Parses what is on disk now, not what a store holds in memory. Damaged text throws, which fails
  // the test.
  json file_json() const { return json::parse(read_file(store_file())); }

  // Must stay declared before key_dir_, whose initializer calls dir_.path(); members are
  // initialized in declaration order.
  TempFolder dir_;
  ScopedEnv key_dir_{"TAMRIX_KEY_DIR", dir_.path() / "keys"};
};

TEST_F(SecureStoreTest, FirstSetCreatesAPrivateFileWithOneMember) {
  auto store = load();
  // Loading alone leaves no file behind; the first change creates it.
  EXPECT_FALSE(std::filesystem::exists(store_file()));
  // The outer star opens the result and leaves the optional, so an absent key is a success holding
  // nullopt, not an error.
  EXPECT_EQ(*store->get("printer.config"), std::nullopt);

  ASSERT_TRUE(store->set("restaurant.id", "r-1").ok());
  EXPECT_EQ(read_file(store_file()), "{\n  \"restaurant.id\": \"r-1\"\n}");
  struct stat info {};
  ASSERT_EQ(::stat(store_file().c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries, leaving only the permissions:
  // read and write for the owner, nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(data_dir().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // Saving goes through a temporary file with this suffix, and a finished save must not leave it
  // behind.
  EXPECT_FALSE(std::filesystem::exists(store_file().string() + ".tmp"));
}

TEST_F(SecureStoreTest, WritesThePrettyPrintedMapByteForByte) {
  auto store = load();
  ASSERT_TRUE(store->set("db.configured", true).ok());
  ASSERT_TRUE(store->set("windowState", json{{"width", 1280}, {"height", 800.5}, {"maximized", false}}).ok());
  // The name mixes a quote, a backslash, a line feed and a multi-byte UTF-8 character. The first
  // three must come out escaped and the last as raw bytes. The two empty containers pin that they
  // stay on one line.
  ASSERT_TRUE(store->set("printer.config", json{{"name", "Counter \"1\"\\\n\xe2\x82\xb9"},
                                                {"copies", json::array({1, "two", nullptr})},
                                                {"extra", json::object()},
                                                {"none", json::array()}})
                  .ok());
  // Members appear in key order at both levels, not in the order they were set: json objects sort
  // their keys, so "copies" comes before "name" although it was given after it. There is no line
  // feed after the last brace.
  EXPECT_EQ(read_file(store_file()),
            "{\n"
            "  \"db.configured\": true,\n"
            "  \"printer.config\": {\n"
            "    \"copies\": [\n"
            "      1,\n"
            "      \"two\",\n"
            "      null\n"
            "    ],\n"
            "    \"extra\": {},\n"
            "    \"name\": \"Counter \\\"1\\\"\\\\\\n\xe2\x82\xb9\",\n"
            "    \"none\": []\n"
            "  },\n"
            "  \"windowState\": {\n"
            "    \"height\": 800.5,\n"
            "    \"maximized\": false,\n"
            "    \"width\": 1280\n"
            "  }\n"
            "}");

  // The file is the map: a new process reads back what was written.
  auto reloaded = load();
  // Two stars are needed: the first opens the result, the second the optional inside it.
  EXPECT_EQ(**reloaded->get("windowState"), (json{{"width", 1280}, {"height", 800.5}, {"maximized", false}}));
}

// A torn or damaged store file once became an empty store that the first change replaced,
// losing the restaurant and the sign-in; one nested 100,000 levels deep crashed every start.
// Each is kept aside under a new name, the log says where, and the store starts empty.
TEST_F(SecureStoreTest, UnusableFilesAreKeptAsideAndLoggedAndTheStoreStartsEmpty) {
  // Each row gives a name for the trace, the exact bytes put on disk, and a piece of text the log
  // line must contain.
  const struct {
    const char* what;
    std::string bytes;
    const char* problem;
  } cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF{\"restaurant.id\": \"r\"}", "byte-order mark"},
      {"array", "[{\"restaurant.id\": \"r\"}]", "holds no JSON object"},
      {"garbage", "not json at all", "is not JSON text"},
      {"trailing text", "{\"restaurant.id\": \"r\"} x", "is not JSON text"},
      {"torn", "{\"restaurant.id\": \"r\", \"auth.tok", "is not JSON text"},
      {"empty", "", "is not JSON text"},
      {"not UTF-8", "{\"restaurant.id\": \"r\xff\"}", "is not JSON text"},
      {"nested too deep", "{\"bot.a\": " + std::string(100000, '[') + std::string(100000, ']') + "}",
       "nesting deeper than 128 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starting each case from an empty folder means that the one kept file counted below belongs
    // to this case.
    std::filesystem::remove_all(data_dir());
    std::filesystem::create_directories(data_dir());
    write_file(store_file(), c.bytes);
    std::vector<std::string> log;
    auto store = load_secure_store(data_dir(), [&](const std::string& line) { log.push_back(line); });
    ASSERT_TRUE(store.ok());
    EXPECT_EQ(*(*store)->get("restaurant.id"), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(store_file()));
    std::vector<std::filesystem::path> kept;
    for (const auto& entry : std::filesystem::directory_iterator(data_dir())) {
      // Only the start of the name is matched, since the ending is chosen when the file is put
      // aside. The full path is then compared with the log line.
      if (entry.path().filename().string().starts_with("tamrix_store.json.unreadable-")) kept.push_back(entry.path());
    }
    ASSERT_EQ(kept.size(), 1u);
    // The damaged content must survive byte for byte, because it may be the only copy of the data.
    // The check is repeated after the next save, which must write a new file and leave this one
    // alone.
    EXPECT_EQ(read_file(kept[0]), c.bytes);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find(c.problem), std::string::npos) << log[0];
    EXPECT_NE(log[0].find(kept[0].string()), std::string::npos) << log[0];
    ASSERT_TRUE((*store)->set("staff.x", 1).ok());
    EXPECT_EQ(read_file(store_file()), "{\n  \"staff.x\": 1\n}");
    EXPECT_EQ(read_file(kept[0]), c.bytes);
  }

  // The counterpart to the table: odd but valid text must load without being put aside or logged.
  write_file(store_file(), " \t\r\n{\"bot.a\": 1, \"bot.a\": 2}\r\n ");
  std::vector<std::string> log;
  auto store = load_secure_store(data_dir(), [&](const std::string& line) { log.push_back(line); });
  EXPECT_EQ(**(*store)->get("bot.a"), 2) << "white space around the object is fine; the later member wins";
  EXPECT_TRUE(log.empty());
}

// A folder in place of the file opened like a file and threw on the first read, ending every
// start before the launch line. It is kept aside with what it holds, like a damaged file.
TEST_F(SecureStoreTest, AFolderInPlaceOfTheFileIsKeptAsideAndTheStoreStartsEmpty) {
  // Makes a folder at the path where the store file belongs, along with the data folder above it.
  std::filesystem::create_directories(store_file());
  write_file(store_file() / "inside.txt", "kept");
  std::vector<std::string> log;
  auto store = load_secure_store(data_dir(), [&](const std::string& line) { log.push_back(line); });
  ASSERT_TRUE(store.ok());
  EXPECT_EQ(*(*store)->get("restaurant.id"), std::nullopt);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("it is not a file"), std::string::npos) << log[0];
  std::vector<std::filesystem::path> kept;
  for (const auto& entry : std::filesystem::directory_iterator(data_dir())) {
    if (entry.path().filename().string().starts_with("tamrix_store.json.unreadable-")) kept.push_back(entry.path());
  }
  ASSERT_EQ(kept.size(), 1u);
  // The folder is moved whole, so a file inside it is still found under the new name.
  EXPECT_EQ(read_file(kept[0] / "inside.txt"), "kept");
  ASSERT_TRUE((*store)->set("staff.x", 1).ok());
  EXPECT_EQ(read_file(store_file()), "{\n  \"staff.x\": 1\n}");
}

TEST(StoreKeys, OnlyThePagesKeysAreAllowed) {
  // The rows separate two kinds of rule. "auth." and "bot." are allowed with nothing after the
  // dot, while "auth" and "bot" are not, so the dot is part of the prefix. "db.configured2" and
  // "db.configured.x" are refused, so that key must match in full. Matching also respects case and
  // leading spaces.
  const struct {
    const char* key;
    bool allowed;
  } cases[] = {
      {"windowState", true},      {"db.configured", true},     {"printer.config", true},
      {"auth.", true},            {"bot.", true},              {"restaurant.id", true},
      {"staff.permissions", true}, {"auth.restaurant_id", true}, {"bot.serverUrl", true},
      {"mesh.secret", false},     {"mesh.other", false},       {"", false},
      {"bot", false},             {"aut", false},              {"auth", false},
      {"Auth.token", false},      {"PRINTER.config", false},   {"windowstate", false},
      {"WindowState", false},     {"db.configured2", false},   {"db.configured.x", false},
      {"db.other", false},        {"settings.theme", false},   {" auth.x", false},
      {"watchdog.rollbackKeptCopy", true}, {"watchdog.other", false}, {"watchdog.rollbackKeptCopy.x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_allowed_store_key(c.key), c.allowed) << '"' << c.key << '"';
}

TEST_F(SecureStoreTest, RefusesThePagesAccessToOtherKeysByName) {
  auto store = load();
  // The store itself accepts this key; the refusal below comes from get_allowed_store_value, so
  // code that calls get directly does not pass through that check.
  ASSERT_TRUE(store->set("mesh.secret", std::string(64, 'a')).ok());
  auto refused = get_allowed_store_value(*store, "mesh.secret");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().shown(), "Unauthorized store key: mesh.secret");
  // An allowed key with no value gives a successful nullopt, which a page can tell apart from a
  // refusal.
  EXPECT_EQ(*get_allowed_store_value(*store, "windowState"), std::nullopt);
}

TEST_F(SecureStoreTest, SecretsAreUnreadableOnDiskAndReadBackAsPlainText) {
  auto store = load();
  const std::vector<std::string> secrets = {"mesh.secret",  "auth.gemini_key",  "auth.groq_key",
                                            "auth.token", "auth.bot_api_key", "bot.apiKey"};
  // All the values share the start "plain-", so a single search of the file can find a leak of any
  // of them.
  for (const auto& key : secrets) ASSERT_TRUE(store->set(key, "plain-" + key + "-\xe2\x82\xb9").ok());

  const std::string on_disk = read_file(store_file());
  EXPECT_EQ(on_disk.find("plain-"), std::string::npos);
  const json file = json::parse(on_disk);
  auto reloaded = load();
  for (const auto& key : secrets) {
    SCOPED_TRACE(key);
    const std::string stored = file.at(key).get<std::string>();
    ASSERT_TRUE(stored.starts_with("encrypted_dpapi:"));
    // 16 is the length of "encrypted_dpapi:"; what follows it is the sealed value, two hex digits
    // to a byte.
    const std::string hex = stored.substr(16);
    EXPECT_EQ(hex.size() % 2, 0u);
    EXPECT_TRUE(is_lower_hex(hex));
    EXPECT_EQ(**reloaded->get(key), "plain-" + key + "-\xe2\x82\xb9");
    EXPECT_EQ(reloaded->get_string(key), "plain-" + key + "-\xe2\x82\xb9");
  }

  // Upper-case digits read back too.
  std::string upper = file.at("auth.token").get<std::string>();
  // Starts after the 16 characters of the mark, so that only the digits change case.
  std::transform(upper.begin() + 16, upper.end(), upper.begin() + 16, ::toupper);
  // The text was sealed for auth.token but opens under another key, so a sealed value is not tied
  // to the name it was stored under.
  ASSERT_TRUE(store->set("auth.other", upper).ok());
  EXPECT_EQ(**store->get("auth.other"), "plain-auth.token-\xe2\x82\xb9");
}

TEST_F(SecureStoreTest, EveryValueOfASecretKeyIsProtectedAndReadsBackAsSet) {
  auto store = load();
  // Values that a simple scheme could confuse: types other than string, a null, a string that
  // already looks sealed, and one with zero bytes at both ends of "json". That last one needs its
  // length of 6 spelled out, or the literal would end at its first zero byte.
  const struct {
    const char* key;
    json value;
  } secrets[] = {
      {"auth.groq_key", json{{"apiKey", "gsk-plain-object"}}},
      {"auth.gemini_key", "encrypted_dpapi:plain-looking-marked"},
      {"auth.token", 12345},
      {"bot.apiKey", json::array({"plain-in-array", 2})},
      {"auth.bot_api_key", nullptr},
      {"mesh.secret", std::string("\0json\0", 6) + "plain-marked-text"},
  };
  for (const auto& c : secrets) ASSERT_TRUE(store->set(c.key, c.value).ok()) << c.key;

  const std::string on_disk = read_file(store_file());
  // The sealed hex is random and may well hold "12345" by chance; the clear value must not appear
  // anywhere else in the file.
  const std::string outside_sealed = std::regex_replace(on_disk, std::regex("encrypted_dpapi:[0-9a-f]*"), "encrypted_dpapi:");
  EXPECT_EQ(outside_sealed.find("plain"), std::string::npos) << on_disk;
  EXPECT_EQ(outside_sealed.find("12345"), std::string::npos) << on_disk;
  const json file = json::parse(on_disk);
  auto reloaded = load();
  for (const auto& c : secrets) {
    SCOPED_TRACE(c.key);
    ASSERT_TRUE(file.at(c.key).is_string());
    EXPECT_TRUE(file.at(c.key).get<std::string>().starts_with("encrypted_dpapi:"));
    // Compares type as well as content: 12345 must return as a number, and a stored null as a json
    // null inside the optional, not as an absent key.
    EXPECT_EQ(**reloaded->get(c.key), c.value);
  }
  // get_string answers nullopt for a value that is present but not a string, so nullopt there does
  // not prove that the key is absent.
  EXPECT_EQ(reloaded->get_string("auth.token"), std::nullopt);
  // The marked text was itself sealed, so reading removes one layer and must not try to open the
  // result again.
  EXPECT_EQ(reloaded->get_string("auth.gemini_key"), "encrypted_dpapi:plain-looking-marked");
}

TEST_F(SecureStoreTest, MarkedValuesOfOtherKeysAreStoredAsGiven) {
  auto store = load();
  const struct {
    const char* key;
    const char* value;
  } unchanged[] = {
      {"bot.marked", "encrypted_dpapi:00ff00ff"},   // well-formed hex, but not sealed by us
      {"bot.odd", "encrypted_dpapi:abc"},           // odd number of digits
      {"bot.nonhex", "encrypted_dpapi:zz00"},       // not hexadecimal
      {"bot.bare", "encrypted_dpapi:"},             // nothing after the mark
  };
  for (const auto& c : unchanged) ASSERT_TRUE(store->set(c.key, c.value).ok());
  // Shares the "auth." start with protected keys yet stays a plain number on disk, so protection
  // does not follow from the prefix.
  ASSERT_TRUE(store->set("auth.count", 12345).ok());

  const json file = file_json();
  EXPECT_EQ(file.at("auth.count"), 12345);
  for (const auto& c : unchanged) {
    EXPECT_EQ(file.at(c.key), c.value);
    EXPECT_EQ(**store->get(c.key), c.value);
  }
}

TEST_F(SecureStoreTest, ValuesSealedUnderAnotherUsersKeyReadBackUnchanged) {
  std::string sealed;
  {
    auto store = load();
    ASSERT_TRUE(store->set("auth.token", "session-token").ok());
    ASSERT_TRUE(store->set("mesh.secret", std::string(64, 'c')).ok());
    sealed = file_json().at("auth.token").get<std::string>();
  }
  TempFolder other_user;
  // Points the key folder at an empty one for the rest of the test, so the values sealed above can
  // no longer be opened. The store is loaded again afterwards, as another user's process would do.
  ScopedEnv other_key{"TAMRIX_KEY_DIR", other_user.path()};
  auto store = load();
  // A value that cannot be opened is returned as its sealed text, not as an error, so callers may
  // receive text beginning with the mark.
  EXPECT_EQ(**store->get("auth.token"), sealed);
  // Such a secret is still a long text, so the hub keeps using it as its pairing secret.
  const std::string stored_secret = file_json().at("mesh.secret").get<std::string>();
  EXPECT_EQ(*get_or_create_mesh_secret(*store), stored_secret);
}

TEST_F(SecureStoreTest, SecretsAreNeverStoredInPlainTextWhenProtectionFails) {
  auto store = load();
  ASSERT_TRUE(store->set("restaurant.id", "r-1").ok());
  // An unusable key file: protection is refused and the key file is left alone.
  std::filesystem::create_directories(dir_.path() / "keys");
  write_file(dir_.path() / "keys" / "data_protection.key", "short");

  auto refused = store->set("auth.token", "session-token");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().shown(), "Win32 DPAPI encryption failed");
  // A refused secret changes neither memory nor the file. This differs from a failed save, where
  // the new value stays in memory.
  EXPECT_EQ(*store->get("auth.token"), std::nullopt);
  EXPECT_EQ(read_file(store_file()).find("session-token"), std::string::npos);
  EXPECT_FALSE(create_mesh_secret(*store).ok());
  EXPECT_FALSE(file_json().contains("mesh.secret"));
  // Keys that hold no secret are unaffected.
  EXPECT_TRUE(store->set("restaurant.id", "r-2").ok());
}

TEST_F(SecureStoreTest, AKeyFolderThatCannotBeMadeIsNamedWithTheSettingThatMovesIt) {
  auto store = load();
  // The key folder would sit below a plain file, so it can never be created.
  write_file(dir_.path() / "blocker", "x");
  // Set after the store was loaded, and the error still names this folder, so the variable is read
  // when a value is sealed and not once at load.
  ScopedEnv blocked{"TAMRIX_KEY_DIR", dir_.path() / "blocker" / "keys"};
  const std::string folder = (dir_.path() / "blocker" / "keys").string();

  auto refused = store->set("auth.token", "session-token");
  ASSERT_FALSE(refused.ok());
  const std::string text = refused.error().shown();
  EXPECT_TRUE(text.starts_with("Win32 DPAPI encryption failed: the key folder " + folder + " could not be created")) << text;
  EXPECT_NE(text.find("set TAMRIX_KEY_DIR to a writable folder"), std::string::npos) << text;
  // The pairing secret has to be created and sealed here, so it meets the same obstacle; its error
  // is plain text and must name the folder too.
  auto secret = store->pairing_secret();
  ASSERT_FALSE(secret.ok());
  EXPECT_NE(secret.error().find(folder), std::string::npos) << secret.error();
}

TEST_F(SecureStoreTest, MeshSecretIsSixtyFourHexCharactersAndStable) {
  auto store = load();
  auto secret = get_or_create_mesh_secret(*store);
  ASSERT_TRUE(secret.ok());
  EXPECT_EQ(secret->size(), 64u);
  EXPECT_TRUE(is_lower_hex(*secret));
  EXPECT_EQ(*get_or_create_mesh_secret(*store), *secret);
  // The first repeat asks the same store, this one a fresh load, so the secret must have been
  // saved and not merely kept in memory.
  EXPECT_EQ(*get_or_create_mesh_secret(*load()), *secret);
  EXPECT_TRUE(file_json().at("mesh.secret").get<std::string>().starts_with("encrypted_dpapi:"));
  EXPECT_EQ(read_file(store_file()).find(*secret), std::string::npos);

  // create_mesh_secret replaces a secret that is already there, unlike get_or_create_mesh_secret,
  // which returns it.
  auto rotated = create_mesh_secret(*store);
  ASSERT_TRUE(rotated.ok());
  EXPECT_NE(*rotated, *secret);
  EXPECT_EQ(*get_or_create_mesh_secret(*load()), *rotated);

  // Too short a secret is replaced; one of 32 characters is kept.
  ASSERT_TRUE(store->set("mesh.secret", std::string(31, 'x')).ok());
  // The limit lies between the two lengths tried: 31 characters are replaced by a new 64-character
  // secret, 32 are returned unchanged. The number 42 is no string and is replaced as well.
  auto replaced = get_or_create_mesh_secret(*store);
  EXPECT_EQ(replaced->size(), 64u);
  ASSERT_TRUE(store->set("mesh.secret", std::string(32, 'y')).ok());
  EXPECT_EQ(*get_or_create_mesh_secret(*store), std::string(32, 'y'));
  ASSERT_TRUE(store->set("mesh.secret", 42).ok());
  EXPECT_EQ(get_or_create_mesh_secret(*store)->size(), 64u);
}

TEST_F(SecureStoreTest, CallersRacingOnFirstUseGetTheSameMeshSecret) {
  auto store = load();
  // Sized before the threads start, so the references they hold stay valid and each thread writes
  // to its own element.
  std::vector<std::string> answers(8);
  std::vector<std::thread> callers;
  for (auto& answer : answers) {
    callers.emplace_back([&store, &answer] { answer = *get_or_create_mesh_secret(*store); });
  }
  for (auto& caller : callers) caller.join();
  // No secret exists at the start, so looking for one and creating it must happen as one step;
  // otherwise two callers could each make their own and the set would hold more than one.
  EXPECT_EQ(std::set<std::string>(answers.begin(), answers.end()).size(), 1u);
  EXPECT_EQ(*get_or_create_mesh_secret(*load()), answers.front());
}

TEST_F(SecureStoreTest, APoisonedLockRefusesEveryOperation) {
  auto store = load();
  ASSERT_TRUE(store->set("restaurant.id", "r-1").ok());
  store->poison_for_test();
  // All five calls run while the list is built, before the first check, and each must report the
  // lock error.
  for (const auto& error : {store->get("restaurant.id").error(), store->set("restaurant.id", "r-2").error(),
                            store->remove("restaurant.id").error(), get_or_create_mesh_secret(*store).error(),
                            create_mesh_secret(*store).error()}) {
    EXPECT_EQ(error.kind, ServiceError::Kind::Lock);
    EXPECT_EQ(error.shown(), "Store mutex poisoned");
  }
  // get_string has no way to report an error, so a poisoned lock looks the same as an absent key.
  EXPECT_EQ(store->get_string("restaurant.id"), std::nullopt);
  // A new store has its own lock and reads the file, which shows that the refused set did not
  // reach the disk.
  EXPECT_EQ(**load()->get("restaurant.id"), "r-1");
}

TEST_F(SecureStoreTest, AFailedSaveKeepsTheChangeInMemoryAndTheOldFileOnDisk) {
  auto store = load();
  ASSERT_TRUE(store->set("restaurant.id", "r-1").ok());
  const std::string before = read_file(store_file());
  std::filesystem::create_directory(store_file().string() + ".tmp");  // the temporary file cannot be made

  auto failed = store->set("restaurant.id", "r-2");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().shown(), "I/O error: Is a directory");
  // A failed save does not undo the change, so memory and disk now differ: readers of this store
  // see r-2 while a restart would bring back r-1. Code that gets this error must not assume the
  // old value is still in use.
  EXPECT_EQ(**store->get("restaurant.id"), "r-2");
  EXPECT_EQ(read_file(store_file()), before);
  // Removing a key also rewrites the file, so it fails on the same blocked temporary name.
  EXPECT_FALSE(store->remove("restaurant.id").ok());
}

// Five 60 MB values once made every later change rewrite a 300 MB file for 16 s.
TEST_F(SecureStoreTest, ValuesAndTheFileAreCappedWithClearErrors) {
  auto store = load();
  // Exactly 1,048,576 characters, and already refused, so a string has to be somewhat shorter than
  // 1 MiB to fit.
  auto too_big = store->set("staff.notes", std::string(1024 * 1024, 'x'));
  ASSERT_FALSE(too_big.ok());
  EXPECT_EQ(too_big.error().shown(), "Store value for staff.notes is larger than 1 MiB");
  EXPECT_EQ(*store->get("staff.notes"), std::nullopt);

  const std::string large(1000 * 1000, 'x');
  // Sixteen values of 1,000,000 characters make about 16,000,000, below the cap of 16,777,216
  // bytes. A seventeenth would bring it to about 17,000,000 and is refused, without being kept in
  // memory.
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(store->set("staff.part" + std::to_string(i), large).ok()) << i;
  auto full = store->set("staff.part16", large);
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error().shown(), "The key-value store is full (16 MiB); remove values before adding more");
  EXPECT_EQ(*store->get("staff.part16"), std::nullopt);
  // A value that is replaced by a smaller one still fits, and the file on disk holds what is stored.
  ASSERT_TRUE(store->set("staff.part0", "small").ok());
  // The same value that was refused now fits, because shrinking part0 freed nearly 1,000,000
  // characters.
  ASSERT_TRUE(store->set("staff.part16", large).ok());
  EXPECT_EQ(file_json()["staff.part0"], "small");
}

TEST_F(SecureStoreTest, DeleteRewritesTheFileEvenForAnAbsentKey) {
  auto store = load();
  // No file exists yet, so this removal succeeds and creates one holding an empty object.
  ASSERT_TRUE(store->remove("bot.none").ok());
  EXPECT_EQ(read_file(store_file()), "{}");
  ASSERT_TRUE(store->set("bot.a", 1).ok());
  ASSERT_TRUE(store->set("bot.b", 2).ok());
  ASSERT_TRUE(store->remove("bot.a").ok());
  EXPECT_EQ(read_file(store_file()), "{\n  \"bot.b\": 2\n}");
}

TEST_F(SecureStoreTest, DataFolderThatCannotBeMadeFailsTheLoad) {
  std::filesystem::create_directories(data_dir().parent_path());
  // A plain file takes the place of the data folder itself, so the problem is reported by the load
  // and not put off until the first save.
  write_file(data_dir(), "a file, not a folder");
  auto store = load_secure_store(data_dir());
  ASSERT_FALSE(store.ok());
  EXPECT_EQ(store.error().shown(), "I/O error: Not a directory");
}

// Plain and lock errors show their text unchanged; the other four kinds put a fixed label and a
// colon in front of it.
TEST(ServiceErrorText, EachKindShowsItsPrefix) {
  EXPECT_EQ(ServiceError::plain("Blocked: Invalid URL scheme").shown(), "Blocked: Invalid URL scheme");
  EXPECT_EQ(ServiceError::lock("Watchdog mutex poisoned").shown(), "Watchdog mutex poisoned");
  EXPECT_EQ(ServiceError::io("Permission denied").shown(), "I/O error: Permission denied");
  EXPECT_EQ(ServiceError::serialization("bad").shown(), "Serialization error: bad");
  EXPECT_EQ(ServiceError::http("timed out").shown(), "HTTP error: timed out");
  EXPECT_EQ(ServiceError::database("locked").shown(), "Database error: locked");
}

}  // namespace
}  // namespace tamrix::app

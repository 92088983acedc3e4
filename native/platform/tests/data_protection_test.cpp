/*
 * Tests protect() and unprotect() together with the key file they depend on. Each fixture test
 * points TAMRIX_KEY_DIR into its own temporary folder, where the first protect() creates the key
 * that later calls reuse. The cases cover round trips, damaged values, a different key, an
 * unusable key file and the fallback locations of the key.
 */
#include "platform/data_protection.h"

#include <sys/stat.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "base/tests/temp_folder.h"

namespace tamrix::platform {
namespace {

using testing::ScopedEnv;
using testing::TempFolder;

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

class DataProtectionTest : public ::testing::Test {
 protected:
  TempFolder keys_;
  // Must stay below keys_, whose path it needs: members are built in the order of declaration. The
  // "keys" subfolder does not exist yet, so protect() has to create it.
  ScopedEnv key_dir_{"TAMRIX_KEY_DIR", keys_.path() / "keys"};
};

TEST_F(DataProtectionTest, RoundTripsAndHidesThePlainText) {
  // The explicit length 16 keeps the zero byte inside the text: 15 written bytes plus the
  // literal's own terminator. Without it the string would end at the first zero, after 10 bytes.
  for (const std::string& text : {std::string(), std::string("short"), std::string(5000, 'x'),
                                  std::string("\xe2\x82\xb9 rupee \0 nul", 16)}) {
    auto sealed = protect(bytes_of(text));
    ASSERT_TRUE(sealed.ok());
    // An empty search text is found in any string, so the empty case has to skip this check;
    // "short" has exactly five characters and is still checked.
    if (text.size() >= 5) {
      EXPECT_EQ(std::string(sealed->begin(), sealed->end()).find(text.substr(0, 5)), std::string::npos);
    }
    auto opened = unprotect(*sealed);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(*opened, bytes_of(text));
  }
  // A fresh nonce per value: the same text never seals to the same bytes twice.
  EXPECT_NE(*protect(bytes_of("same")), *protect(bytes_of("same")));
}

TEST_F(DataProtectionTest, CreatesAPrivateKeyFileOnceAndKeepsIt) {
  const auto key_path = protection_key_path();
  EXPECT_EQ(key_path, keys_.path() / "keys" / "data_protection.key");
  ASSERT_TRUE(protect(bytes_of("x")).ok());
  EXPECT_EQ(std::filesystem::file_size(key_path), 32u);
  EXPECT_EQ(mode_of(key_path), 0600u);
  EXPECT_EQ(mode_of(key_path.parent_path()), 0700u);

  // An unchanged write time shows that the second protect() reused the key file instead of writing
  // it again.
  auto first_key = std::filesystem::last_write_time(key_path);
  auto sealed = protect(bytes_of("again"));
  EXPECT_EQ(std::filesystem::last_write_time(key_path), first_key);
  EXPECT_TRUE(unprotect(*sealed).ok());
  // No temporary key files are left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(key_path.parent_path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(DataProtectionTest, RefusesTamperedTruncatedAndForeignValues) {
  auto sealed = protect(bytes_of("a secret of some length"));
  ASSERT_TRUE(sealed.ok());

  // Flipping a single bit at the start, near the start, further in or in the last byte must each
  // make opening fail, and with the same message.
  for (std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{14}, sealed->size() - 1}) {
    Bytes tampered = *sealed;
    tampered[at] ^= 0x01;
    auto opened = unprotect(tampered);
    ASSERT_FALSE(opened.ok()) << "byte " << at;
    EXPECT_EQ(opened.error(), "Win32 DPAPI decryption failed");
  }
  EXPECT_FALSE(unprotect(Bytes(sealed->begin(), sealed->end() - 1)).ok());
  EXPECT_FALSE(unprotect(Bytes{}).ok());

  // Another user's key (another key folder) cannot open it.
  TempFolder other;
  ScopedEnv other_key{"TAMRIX_KEY_DIR", other.path()};
  // Creates a valid key in the other folder first, so the failure below comes from a wrong key and
  // not from a missing one.
  ASSERT_TRUE(protect(bytes_of("make the other key")).ok());
  EXPECT_FALSE(unprotect(*sealed).ok());
}

TEST_F(DataProtectionTest, NeverReplacesAnUnusableKeyFile) {
  const auto key_path = protection_key_path();
  std::filesystem::create_directories(key_path.parent_path());
  std::ofstream(key_path) << "too short";

  auto sealed = protect(bytes_of("x"));
  ASSERT_FALSE(sealed.ok());
  EXPECT_EQ(sealed.error(), "Win32 DPAPI encryption failed");
  // Still the 9 bytes of "too short". Overwriting the file with a new key would make values sealed
  // under the old one impossible to open.
  EXPECT_EQ(std::filesystem::file_size(key_path), 9u);
}

TEST_F(DataProtectionTest, UnprotectDoesNotCreateAKey) {
  // 29 bytes with a first byte of 1, so the value is not refused merely for being empty. Opening
  // it must fail without leaving a key file behind.
  Bytes fake(1 + 12 + 16, 0);
  fake[0] = 1;
  EXPECT_FALSE(unprotect(fake).ok());
  EXPECT_FALSE(std::filesystem::exists(protection_key_path()));
}

// Without TAMRIX_KEY_DIR the path comes from XDG_CONFIG_HOME, and without that from .config under
// HOME. The inner scope ends before the second check, so each setting is tested alone.
TEST(DataProtectionKeyPath, FallsBackToTheUserConfigFolder) {
  TempFolder config;
  ScopedEnv no_key_dir{"TAMRIX_KEY_DIR", nullptr};
  {
    ScopedEnv xdg{"XDG_CONFIG_HOME", config.path()};
    EXPECT_EQ(protection_key_path(), config.path() / "tamrix-pos" / "data_protection.key");
  }
  ScopedEnv no_xdg{"XDG_CONFIG_HOME", nullptr};
  ScopedEnv home{"HOME", config.path()};
  EXPECT_EQ(protection_key_path(), config.path() / ".config" / "tamrix-pos" / "data_protection.key");
}

}  // namespace
}  // namespace tamrix::platform

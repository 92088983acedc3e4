// The update check: manifest, comparison, streamed download into "pending-updates", SHA-512
// verification, and the cached installer. Nothing unverified is ever kept.
#include <openssl/evp.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <vector>

#include "net/updater.h"
#include "net/url.h"

namespace tamrix::net {
namespace fs = std::filesystem;
namespace {

// unique_ptr skips the deleter for a null pointer, so fclose is not handed one. The result of
// fclose is lost here, which is why download_installer closes its file by hand.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

struct DigestDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

std::string io_error(int error_number) { return "I/O error: " + std::generic_category().message(error_number); }
std::string io_error(const std::error_code& ec) { return "I/O error: " + ec.message(); }

bool is_loopback_host(const Url& url) {
  if (!url.host) return false;
  // The prefix test applies to parsed IPv4 hosts alone, so a DNS name that merely begins with
  // "127." does not count as loopback.
  if (url.host_kind == HostKind::kIpv4) return url.host->starts_with("127.");
  if (url.host_kind == HostKind::kIpv6) return *url.host == "[::1]";
  return *url.host == "localhost";
}

std::uint64_t announced_length(const HttpResponse& head) {
  for (const auto& [name, value] : head.headers) {
    // "content-length" has 14 characters, so other lengths are dismissed before lower-casing.
    if (name.size() != 14) continue;
    std::string lower;
    for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower != "content-length") continue;
    char* end = nullptr;
    const unsigned long long length = std::strtoull(value.c_str(), &end, 10);
    // The first matching header decides. A value with trailing text, such as "12 MB", gives 0,
    // which the progress code treats as an unknown size.
    return end != value.c_str() && *end == '\0' ? length : 0;
  }
  return 0;
}

// Uses the non-throwing overload: a missing file is no error, and a failed removal does not hide
// the failure that led to it.
void remove_quietly(const fs::path& file) {
  std::error_code ignored;
  fs::remove(file, ignored);
}

// Streams the installer into `partial`, sending one progress event per chunk written.
Expected<void, std::string> download_installer(const UpdateCheck& check, const std::string& address,
                                               const fs::path& partial) {
  File file;
  std::uint64_t transferred = 0, total = 0;
  // Zero means no write failure. The callback can return no more than a bool, so the cause is kept
  // here and turned into a message after send returns.
  int write_errno = 0;
  bool refused_status = false;

  HttpRequest request;
  request.url = address;
  request.timeout = check.download_timeout;
  // Captures locals by reference, so it must not outlive this call. It is noexcept, so an escaping
  // exception would end the process; the emit below is wrapped for that reason.
  request.on_body_chunk = [&](const HttpResponse& head, std::string_view chunk) noexcept {
    if (head.status < 200 || head.status > 299) {
      refused_status = true;  // the body of an error answer is not an installer
      return false;
    }
    // The file is opened on the first chunk of a successful answer, so an error answer does not
    // create or truncate the partial file.
    if (!file) {
      total = announced_length(head);
      file.reset(std::fopen(partial.c_str(), "wb"));
      if (!file) {
        write_errno = errno;
        return false;
      }
    }
    if (std::fwrite(chunk.data(), 1, chunk.size(), file.get()) != chunk.size()) {
      // fwrite may fail without setting errno; EIO keeps the value non-zero so that the failure is
      // still noticed below.
      write_errno = errno != 0 ? errno : EIO;
      return false;
    }
    transferred += chunk.size();
    // 50 bytes of an announced 200 give 25.0. An unknown total stays at 0.0 and avoids a division
    // by zero.
    const double percent =
        total == 0 ? 0.0 : static_cast<double>(transferred) / static_cast<double>(total) * 100.0;
    try {
      check.events.emit("update-download-progress",
                        {{"percent", percent}, {"transferred", transferred}, {"total", total}});
    } catch (...) {
      // A failed send changes nothing about the download.
    }
    return true;
  };

  auto response = check.client.send(request);
  if (!response) return fail("HTTP error: " + response.error().description);
  // The status is tested again because an error answer without a body need not have reached the
  // callback.
  if (refused_status || response->status < 200 || response->status > 299) {
    return fail("Installer download failed with HTTP " + status_text(response->status));
  }
  // Tested before body_error, so a local disk failure is reported with its own cause.
  if (write_errno != 0) return fail(io_error(write_errno));
  if (response->body_error) return fail("HTTP error: " + *response->body_error);
  if (!file) {
    // An empty body: the partial file still has to exist for the steps that follow.
    file.reset(std::fopen(partial.c_str(), "wb"));
    if (!file) return fail(io_error(errno));
  }
  // Buffered bytes may reach the disk only now, so flush and close can both reveal a full disk.
  // release() gives up ownership first, so the destructor does not close the file a second time.
  if (std::fflush(file.get()) != 0) return fail(io_error(errno));
  if (std::fclose(file.release()) != 0) return fail(io_error(errno));
  return {};
}

}  // namespace

std::shared_ptr<UpdaterState> resolve_update_feed_url(const std::string& current_version,
                                                      const std::optional<std::string>& configured) {
  std::string base = configured ? *configured : std::string(kDefaultUpdateFeedUrl);
  // The stored feed base ends in a slash, whether or not the configured text did.
  if (!base.ends_with('/')) base += '/';
  return std::make_shared<UpdaterState>(current_version, std::move(base));
}

// Accepts https with any non-empty host, but plain http for loopback hosts alone.
bool is_acceptable_feed_base(std::string_view text) {
  const auto url = parse_url(text);
  if (!url || !url->host || url->host->empty()) return false;
  if (url->scheme == "https") return true;
  return url->scheme == "http" && is_loopback_host(*url);
}

// Three outcomes: an unset or empty variable succeeds without a value, an acceptable address is
// returned unchanged, and anything else is an error.
Expected<std::optional<std::string>, std::string> update_feed_url_from_environment() {
  const char* value = std::getenv(kUpdateFeedUrlVariable);
  if (value == nullptr || *value == '\0') return std::optional<std::string>();
  if (!is_acceptable_feed_base(value)) {
    return fail(std::string(kUpdateFeedUrlVariable) +
                " must be an https:// address (http:// only on a loopback host)");
  }
  return std::optional<std::string>(value);
}

// Returns a copy made while the lock is held. A poisoned cell reads as no installer.
std::optional<fs::path> cached_installer_path(UpdaterState& updater) {
  auto cell = updater.cached_installer.lock();
  if (cell.poisoned()) return std::nullopt;
  return *cell;
}

fs::path partial_installer_path(const fs::path& final_path) {
  fs::path partial = final_path;
  // "setup.exe" becomes "setup.exe.part". It stays in the same folder, so the later rename does
  // not cross file systems.
  partial.replace_extension("exe.part");
  return partial;
}

Expected<std::string, std::string> sha512_base64_of_file(const fs::path& file_path) {
  File file(std::fopen(file_path.c_str(), "rb"));
  if (!file) return fail(io_error(errno));
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha512(), nullptr) != 1) {
    return fail(std::string("I/O error: SHA-512 digest unavailable"));
  }
  std::vector<char> buffer(64 * 1024);
  while (true) {
    const std::size_t read = std::fread(buffer.data(), 1, buffer.size(), file.get());
    if (read > 0 && EVP_DigestUpdate(context.get(), buffer.data(), read) != 1) {
      return fail(std::string("I/O error: SHA-512 digest failed"));
    }
    // A short read means either end of file or an error, and ferror tells them apart. A file of
    // exactly 64 KiB ends on a second read of zero bytes.
    if (read < buffer.size()) {
      if (std::ferror(file.get())) return fail(io_error(errno != 0 ? errno : EIO));
      break;
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &digest_length) != 1) {
    return fail(std::string("I/O error: SHA-512 digest failed"));
  }
  // Base64 turns each started group of 3 bytes into 4 characters: 64 digest bytes give 4 * 22 =
  // 88. EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator.
  std::string encoded(4 * ((digest_length + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), digest,
                                      static_cast<int>(digest_length));
  encoded.resize(static_cast<std::size_t>(written));
  return encoded;
}

// Runs manifest, version comparison, download, digest and rename in that order. Success without a
// value means there is nothing to install, and failures after the download has begun remove the
// partial file.
Expected<std::optional<DownloadedUpdate>, std::string> check_for_update(const UpdateCheck& check) {
  // Held until return, download included, because two checks sharing this updater could otherwise
  // write the same partial file.
  std::lock_guard one_at_a_time(check.updater.check_in_progress);

  auto manifest = fetch_release_manifest(check.client, check.updater.feed_base, check.manifest_timeout);
  if (!manifest) return fail(manifest.error());
  if (!compare_versions(manifest->version, check.updater.current_version)) {
    return std::optional<DownloadedUpdate>();
  }

  const fs::path folder = check.data_dir / kPendingUpdatesFolder;
  const fs::path final_path = folder / installer_file_name(*manifest);
  const fs::path partial = partial_installer_path(final_path);
  // An installer that cannot be verified is never fetched: there would be no way to trust it.
  if (!manifest->sha512) {
    // A partial file may remain from an earlier interrupted run.
    remove_quietly(partial);
    return fail(std::string(kMissingChecksumMessage));
  }

  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(io_error(ec));

  if (auto downloaded = download_installer(check, installer_address(*manifest, check.updater.feed_base), partial);
      !downloaded) {
    remove_quietly(partial);  // never keep an unverified or incomplete installer
    return fail(downloaded.error());
  }

  // Hashes the file read back from disk, so the check covers what was stored. download_installer
  // has already flushed and closed it.
  auto digest = sha512_base64_of_file(partial);
  if (!digest) {
    remove_quietly(partial);
    return fail(digest.error());
  }
  // A view into the manifest, which must therefore not be moved before the comparison. Surrounding
  // whitespace is trimmed; the rest must match exactly, including case.
  std::string_view expected = *manifest->sha512;
  while (!expected.empty() && std::isspace(static_cast<unsigned char>(expected.front()))) expected.remove_prefix(1);
  while (!expected.empty() && std::isspace(static_cast<unsigned char>(expected.back()))) expected.remove_suffix(1);
  if (*digest != expected) {
    remove_quietly(partial);
    return fail(std::string(kChecksumMismatchMessage));
  }

  // The final name is given only after the digest matched, so this must stay below the comparison.
  fs::rename(partial, final_path, ec);
  if (ec) {
    remove_quietly(partial);
    return fail(io_error(ec));
  }

  if (check.record_installer) check.record_installer(final_path);
  {
    // The inner block releases the lock before the return. A poisoned cell is left alone, and the
    // update is still reported.
    auto cell = check.updater.cached_installer.lock();
    if (!cell.poisoned()) *cell = final_path;
  }
  return std::optional<DownloadedUpdate>(DownloadedUpdate{std::move(*manifest), final_path});
}

}  // namespace tamrix::net

// The spooler transport against a real CUPS scheduler: a private cupsd with its own folders, on
// its own loopback port, with a queue that writes what it receives to a file.
#include <arpa/inet.h>
#include <cups/cups.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "logo_fixtures.h"
#include "base/tests/temp_folder.h"
#include "base/unique_fd.h"
#include "printer/logo.h"
#include "printer/markup.h"
#include "printer/printer_list.h"
#include "printer/spooler.h"

// Runs the spooler transport against a cupsd started just for the test, from printing raw bytes to
// reading back what the queue wrote. The fixture owns the scheduler and starts it before each test
// body; a start that fails gives a reason and the test is skipped. Tests then take a spooler bound
// to the scheduler's port and pass it to the listing, printing and diagnosis functions. One queue
// accepts jobs and writes them to a file, the other is stopped and refuses them. Since the
// scheduler works in its own process, startup and output are both awaited by polling with a
// deadline.
extern char** environ;

namespace tamrix::printer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kCupsd = "/usr/sbin/cupsd";
// The name ties three things together: the entry in printers.conf, the PPD's file name and the
// queue the tests print to.
constexpr const char* kRawQueue = "tamrix-raw";
constexpr const char* kOfflineQueue = "tamrix-offline";

// CUPS runs no filter for a queue without a driver, and with a file device that means nothing is
// written; this driver's one filter passes the job through unchanged.
constexpr const char* kPassThroughPpd = R"ppd(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "TAMRIX.PPD"
*Manufacturer: "Tamrix"
*Product: "(Tamrix Test)"
*ModelName: "Tamrix Test"
*ShortNickName: "Tamrix Test"
*NickName: "Tamrix Test"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsFilter: "application/vnd.cups-raw 0 gziptoany"
*OpenUI *PageSize: PickOne
*DefaultPageSize: X80
*PageSize X80/80mm: ""
*CloseUI: *PageSize
*DefaultImageableArea: X80
*ImageableArea X80: "0 0 226 800"
*DefaultPaperDimension: X80
*PaperDimension X80: "226 800"
)ppd";

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file, so cupsd later finds complete files.
void write_text(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

// A file that does not exist reads as empty text; wait_for_output and log_tail rely on this, as
// cupsd may not have created theirs yet.
std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A loopback port nobody listens on right now.
int free_loopback_port() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
  // The zeroed sin_port asks the kernel to choose a port at bind; getsockname then reads the
  // choice back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return 0;
  }
  return ntohs(address.sin_port);
}

// Holds one cupsd child and its folder. pid_ is positive only while there is a child left to reap,
// and the destructor goes by that alone.
class PrivateCupsd {
 public:
  // Writes the configuration and the two queues, starts cupsd and waits until it lists them.
  // Answers why it could not, or an empty text.
  std::string start() {
    if (::access(kCupsd, X_OK) != 0) return "cupsd is not installed (scripts/bootstrap installs the cups packages)";
    // The job filters run as the spooler's own user when cupsd runs as root: they must reach the spool.
    ::chmod(root().c_str(), 0755);
    // std::ofstream creates no folders, so these must exist before the configuration files are
    // written below.
    for (const char* dir : {"conf", "conf/ppd", "cache", "state", "log", "spool", "spool/tmp", "out"}) {
      fs::create_directories(root() / dir);
    }
    // Chosen before cupsd.conf is written, because the Listen line and spooler() must name the
    // same port.
    port_ = free_loopback_port();
    if (port_ == 0) return "no free loopback port";

    const fs::path conf = root() / "conf";
    // State, logs and spool all stay under the private root, while the filters and data files come
    // from the system's CUPS installation. FileDevice Yes is needed for the raw queue's file: URI.
    write_text(conf / "cups-files.conf",
               "ServerRoot " + conf.string() + "\nCacheDir " + (root() / "cache").string() + "\nStateDir " +
                   (root() / "state").string() + "\nErrorLog " + (root() / "log/error_log").string() + "\nAccessLog " +
                   (root() / "log/access_log").string() + "\nPageLog " + (root() / "log/page_log").string() +
                   "\nRequestRoot " + (root() / "spool").string() + "\nTempDir " + (root() / "spool/tmp").string() +
                   "\nPrintcap " + (root() / "state/printcap").string() +
                   "\nDataDir /usr/share/cups\nServerBin /usr/lib/cups\nFileDevice Yes\n");
    // With no authentication and access open to all, the tests can submit and query jobs without
    // credentials.
    write_text(conf / "cupsd.conf", "Listen 127.0.0.1:" + std::to_string(port_) +
                                        "\nLogLevel info\nBrowsing No\nWebInterface No\nDefaultAuthType None\n"
                                        "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                        "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n"
                                        "</Policy>\n");
    // The queues differ on purpose: DefaultPrinter with Accepting Yes gives the online default,
    // State Stopped with Accepting No gives the one that is listed offline and refuses jobs.
    write_text(conf / "printers.conf", std::string("<DefaultPrinter ") + kRawQueue +
                                           ">\nState Idle\nAccepting Yes\nDeviceURI file:" + output().string() +
                                           "\nType 4\n</DefaultPrinter>\n<Printer " + kOfflineQueue +
                                           ">\nState Stopped\nAccepting No\nDeviceURI usb://Tamrix/Offline?serial=1"
                                           "\nType 4\n</Printer>\n");
    // CUPS looks a queue's driver up by name, as ppd/<queue>.ppd under ServerRoot.
    write_text(conf / "ppd" / (std::string(kRawQueue) + ".ppd"), kPassThroughPpd);

    // These strings need names of their own: argv holds only their c_str() pointers, which must
    // stay valid until posix_spawn returns.
    const std::string conf_file = (conf / "cupsd.conf").string();
    const std::string files_file = (conf / "cups-files.conf").string();
    const std::string stdout_file = (root() / "log/stdout").string();
    // -f keeps cupsd in the foreground, so pid_ is the scheduler itself and waitpid and kill act
    // on the right process. The closing nullptr ends the list.
    std::vector<char*> argv = {const_cast<char*>(kCupsd),
                               const_cast<char*>("-f"),
                               const_cast<char*>("-c"),
                               const_cast<char*>(conf_file.c_str()),
                               const_cast<char*>("-s"),
                               const_cast<char*>(files_file.c_str()),
                               nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The actions run in the order added: stdout already points to the log file here, so stderr
    // ends up in the same file.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    int spawned = ::posix_spawn(&pid_, kCupsd, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, and after a failure the value in pid_ means
    // nothing, so it is reset before the destructor can signal it.
    if (spawned != 0) {
      pid_ = -1;
      return "cupsd could not be started: " + std::string(std::strerror(spawned));
    }

    platform::CupsPrintSpooler spooler = this->spooler();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // WNOHANG answers 0 while cupsd runs. Checking for an early exit in each round reports a
      // refused configuration at once, with its log, instead of after the full 20 s.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // The child is reaped now and its number may be reused, so the destructor must not signal
        // it.
        pid_ = -1;
        return "cupsd stopped at once as this user: " + log_tail();
      }
      // Both queues must show up; a shorter list counts as not ready yet.
      if (list_windows_printers(spooler).size() == 2) return {};
      std::this_thread::sleep_for(100ms);
    }
    // pid_ stays set here, so the destructor still ends the slow scheduler.
    return "cupsd did not list its queues within 20 s: " + log_tail();
  }

  ~PrivateCupsd() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // Gives cupsd about 5 s (50 rounds of 100 ms) to end after SIGTERM. After that SIGKILL and a
    // blocking wait make sure no child is left behind.
    for (int i = 0; i < 50; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(100ms);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

  // Useful only after start() has set port_; until then the port is 0.
  platform::CupsPrintSpooler spooler() const { return platform::CupsPrintSpooler({"127.0.0.1", port_}); }
  int port() const { return port_; }
  fs::path output() const { return root() / "out" / "job.bin"; }

  // Keeps the last 1500 bytes: of 2000, the first 500 are dropped. error_log is appended last, so
  // its end is what survives the cut.
  std::string log_tail() const {
    std::string log = read_bytes(root() / "log/stdout") + read_bytes(root() / "log/error_log");
    return log.size() > 1500 ? log.substr(log.size() - 1500) : log;
  }

 private:
  const fs::path& root() const { return folder_.path(); }

  // Members are destroyed after the destructor's body, so the folder outlives the cupsd process
  // that writes into it.
  testing::TempFolder folder_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// The bytes the queue wrote, once it has written `size` of them (the scheduler works on its own).
std::string wait_for_output(const fs::path& file, std::size_t size) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  std::string bytes;
  while (std::chrono::steady_clock::now() < deadline) {
    bytes = read_bytes(file);
    // Going on at "at least" lets surplus bytes through to the caller's comparison, where they
    // fail the test. After the deadline the partial bytes are returned for the same reason.
    if (bytes.size() >= size) break;
    std::this_thread::sleep_for(100ms);
  }
  return bytes;
}

// GoogleTest builds a new fixture for each test, so every test has its own scheduler with an empty
// job history.
class CupsSpoolerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why_not = cupsd_.start();
    // A skip in SetUp also keeps the test body from running, so the bodies may assume a running
    // scheduler.
    if (!why_not.empty()) GTEST_SKIP() << "no private CUPS scheduler here: " << why_not;
  }

  PrivateCupsd cupsd_;
};

TEST_F(CupsSpoolerTest, PrintsTheJobBytesUnchangedAndListsTheQueues) {
  platform::CupsPrintSpooler spooler = cupsd_.spooler();

  const std::vector<SystemPrinterInfo> printers = list_windows_printers(spooler);
  ASSERT_EQ(printers.size(), 2u);
  // Comparing the dumped text checks the field order as well as the values.
  EXPECT_EQ(to_json(printers[0]).dump(),
            R"({"name":"tamrix-offline","isDefault":false,"status":"OFFLINE","port":"usb://Tamrix/Offline?serial=1"})");
  EXPECT_EQ(to_json(printers[1]).dump(), R"({"name":"tamrix-raw","isDefault":true,"status":"ONLINE","port":"file:)" +
                                             cupsd_.output().string() + R"("})");

  // A real bill: logo raster (runs of 0xFF), text with the drawer pulse (0x00 bytes), line feeds.
  std::optional<Bytes> logo = load_logo_raster(testing::png_data_url(testing::Pixels::filled(1, 1, 0, 0, 0)), 80);
  ASSERT_TRUE(logo);
  // The literal is split after \xB9 because a hex escape takes every hex digit that follows;
  // joined, the "100" would become part of the escape.
  const Bytes job = build_print_job(
      "[CENTER][BOLD]TAMRIX\nTotal \xE2\x82\xB9"
      "100\r\n",
      *logo, PrinterType::USB, 80, true);
  // The line feed after the queue name is deliberate: the job must still reach the queue.
  ASSERT_TRUE(print_spooler_raw(std::string(kRawQueue) + "\n", job, spooler).ok());
  const std::string printed = wait_for_output(cupsd_.output(), job.size());
  EXPECT_EQ(printed, std::string(job.begin(), job.end()));

  // The scheduler holds it as one raw document named for the receipt.
  http_t* http =
      httpConnect2("127.0.0.1", cupsd_.port(), nullptr, AF_INET, HTTP_ENCRYPTION_IF_REQUESTED, 1, 5000, nullptr);
  ASSERT_NE(http, nullptr);
  cups_job_t* jobs = nullptr;
  // Asks for jobs in any state, since this one may already be completed once its output is there.
  // The count is exactly 1 because this scheduler has received no other job.
  int count = cupsGetJobs2(http, &jobs, kRawQueue, 0, CUPS_WHICHJOBS_ALL);
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(jobs[0].title, kSpoolerDocumentName);
  EXPECT_STREQ(jobs[0].format, "application/vnd.cups-raw");
  // The title and format belong to this array, so they are compared before it is freed.
  cupsFreeJobs(count, jobs);
  httpClose(http);
}

TEST_F(CupsSpoolerTest, RefusalsAndTheDiagnosisUseTheSchedulersAnswers) {
  platform::CupsPrintSpooler spooler = cupsd_.spooler();
  // The content does not matter here, as both print calls are expected to be refused.
  const Bytes job = {0x1B, 0x40, 'x', 0x0A};

  auto refused = print_spooler_raw(kOfflineQueue, job, spooler);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "StartDocPrinter failed with CUPS error 1286 (server-error-not-accepting-jobs)");
  EXPECT_EQ(resolve_windows_printer(kOfflineQueue, spooler).error,
            "Printer 'tamrix-offline' is marked Offline in Windows. Check USB cable and ensure printer power is ON.");

  auto missing = print_spooler_raw("ghost", job, spooler);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(
      missing.error(),
      "Could not access printer 'ghost'. Please verify the exact printer name in Windows Control Panel > Printers.");
  EXPECT_EQ(resolve_windows_printer("ghost", spooler).error, "Printer 'ghost' was not found in Windows printers.");
  // Differs from the queue's name only in case and must still resolve.
  EXPECT_TRUE(resolve_windows_printer("TAMRIX-RAW", spooler).success);
}

TEST_F(CupsSpoolerTest, TheSystemSpoolerFollowsCupsServer) {
  // libcups reads CUPS_SERVER once per thread, so the listing runs on a thread of its own.
  testing::ScopedEnv server("CUPS_SERVER", ("127.0.0.1:" + std::to_string(cupsd_.port())).c_str());
  // Filled on the other thread and read only after join(), so no lock is needed.
  std::vector<SystemPrinterInfo> printers;
  std::thread([&printers] { printers = list_windows_printers(); }).join();
  ASSERT_EQ(printers.size(), 2u);
  EXPECT_EQ(printers[1].name, kRawQueue);
}

}  // namespace
}  // namespace tamrix::printer

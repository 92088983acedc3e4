#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_spooler.h"
#include "printer/printer_list.h"
#include "printer/spooler.h"

namespace tamrix::printer {
namespace {

using platform::SpoolerError;
using platform::SpoolerQueueState;
using testing::failing;
using testing::FakeSpooler;
using testing::FakeSpoolerScript;
using testing::listing;
using testing::queue;
using Script = testing::FakeSpoolerScript;

const std::vector<std::uint8_t> kJob = {0x1B, 0x40, 'H', 'i', 0x00, 0xFF, 0x0A};

using Calls = std::vector<std::string>;

TEST(SpoolerTransport, SendsOneRawDocumentToTheListedQueue) {
  FakeSpooler spooler(listing({queue("Kitchen"), queue("POS-80")}));
  ASSERT_TRUE(print_spooler_raw(" POS-80\r\n", kJob, spooler).ok());
  EXPECT_EQ(spooler.calls, (Calls{"connect", "list", "create POS-80 / Tamrix Receipt",
                                  "start POS-80 7 / Tamrix Receipt", "write 7", "finish POS-80", "close"}));
  EXPECT_EQ(spooler.written, kJob);
}

TEST(SpoolerTransport, CleansTheNameAndMatchesQueuesWithoutRegardToCase) {
  FakeSpooler blanks(listing({queue("Front Desk")}));
  EXPECT_TRUE(print_spooler_raw("Front;Desk", kJob, blanks).ok());
  EXPECT_EQ(blanks.calls[2], "create Front Desk / Tamrix Receipt");

  FakeSpooler other_case(listing({queue("POS-80")}));
  EXPECT_TRUE(print_spooler_raw("pos-80", kJob, other_case).ok());
  EXPECT_EQ(other_case.calls[2], "create POS-80 / Tamrix Receipt");

  FakeSpooler both(listing({queue("POS-80"), queue("pos-80")}));
  EXPECT_TRUE(print_spooler_raw("pos-80", kJob, both).ok());
  EXPECT_EQ(both.calls[2], "create pos-80 / Tamrix Receipt");

  EXPECT_EQ(clean_printer_name("\nA\r;B;\n"), "A  B");
}

TEST(SpoolerTransport, ABlankNameNeverReachesTheSpooler) {
  FakeSpooler spooler(listing({queue("POS-80")}));
  auto result = print_spooler_raw(" \r\n;; ", kJob, spooler);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Printer name is empty");
  EXPECT_TRUE(spooler.calls.empty());
}

TEST(SpoolerTransport, ANameThatIsNoListedQueueIsNotUsed) {
  FakeSpooler spooler(listing({queue("POS-80")}));
  auto result = print_spooler_raw("../../etc/passwd", kJob, spooler);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(),
            "Could not access printer '../../etc/passwd'. Please verify the exact printer name in Windows Control "
            "Panel > Printers.");
  EXPECT_EQ(spooler.calls, (Calls{"connect", "list", "close"}));
}

TEST(SpoolerTransport, EachFailingCallGivesItsMessageAndCleansUp) {
  const std::string not_accessible =
      "Could not access printer 'POS-80'. Please verify the exact printer name in Windows Control Panel > Printers.";
  const std::string not_sent =
      "Windows Spooler could not send data to 'POS-80'. Check if the USB cable is plugged in and printer is turned ON.";
  const SpoolerError unavailable{1282, "server-error-service-unavailable"};
  const SpoolerError refused{1286, "server-error-not-accepting-jobs"};
  const SpoolerError internal{1280, "server-error-internal-error"};

  struct Case {
    const char* what;
    FakeSpoolerScript script;
    std::string message;
    Calls calls;
  };
  const std::vector<platform::SpoolerDestination> queues = {queue("POS-80")};
  const Case cases[] = {
      {"no connection", failing(&Script::connect_error, unavailable, queues), not_accessible, {"connect"}},
      {"no listing", failing(&Script::list_error, unavailable, queues), not_accessible, {"connect", "list", "close"}},
      {"job refused",
       failing(&Script::create_error, refused, queues),
       "StartDocPrinter failed with CUPS error 1286 (server-error-not-accepting-jobs)",
       {"connect", "list", "create POS-80 / Tamrix Receipt", "close"}},
      {"document refused",
       failing(&Script::start_error, internal, queues),
       "StartPagePrinter failed with CUPS error 1280 (server-error-internal-error)",
       {"connect", "list", "create POS-80 / Tamrix Receipt", "start POS-80 7 / Tamrix Receipt", "cancel POS-80 7",
        "close"}},
      {"write broken",
       failing(&Script::write_error, unavailable, queues),
       not_sent,
       {"connect", "list", "create POS-80 / Tamrix Receipt", "start POS-80 7 / Tamrix Receipt", "write 7",
        "cancel POS-80 7", "close"}},
      {"document not confirmed",
       failing(&Script::finish_error, internal, queues),
       not_sent,
       {"connect", "list", "create POS-80 / Tamrix Receipt", "start POS-80 7 / Tamrix Receipt", "write 7",
        "finish POS-80", "cancel POS-80 7", "close"}},
  };
  for (const Case& c : cases) {
    FakeSpooler spooler(c.script);
    auto result = print_spooler_raw("POS-80", kJob, spooler);
    ASSERT_FALSE(result.ok()) << c.what;
    EXPECT_EQ(result.error(), c.message) << c.what;
    EXPECT_EQ(spooler.calls, c.calls) << c.what;
  }
}

TEST(PrinterDiagnosis, FindsExactNamesFirstThenContainedOnes) {
  FakeSpooler spooler(listing({queue("POS-80 (Copy 1)"), queue("pos-80")}));
  PingResult exact = resolve_windows_printer(" POS-80 ", spooler);
  EXPECT_TRUE(exact.success);
  EXPECT_FALSE(exact.error);
  EXPECT_FALSE(exact.isStandby);

  FakeSpooler copies(listing({queue("POS-80 (Copy 1)", "usb://x", SpoolerQueueState::Stopped), queue("Kitchen")}));
  PingResult contained = resolve_windows_printer("pos-80", copies);
  EXPECT_FALSE(contained.success);
  EXPECT_EQ(contained.error,
            "Printer 'POS-80 (Copy 1)' is marked Offline in Windows. Check USB cable and ensure printer power is ON.");
}

TEST(PrinterDiagnosis, MissingAndOfflinePrinters) {
  struct Case {
    const char* what;
    platform::SpoolerDestination listed;
    bool success;
  };
  const Case cases[] = {
      {"idle", queue("Bar"), true},
      {"printing", queue("Bar", "usb://x", SpoolerQueueState::Processing), true},
      {"stopped", queue("Bar", "usb://x", SpoolerQueueState::Stopped), false},
      {"refusing jobs", queue("Bar", "usb://x", SpoolerQueueState::Idle, false), false},
      {"device reports offline", queue("Bar", "usb://x", SpoolerQueueState::Idle, true, true), false},
  };
  for (const Case& c : cases) {
    FakeSpooler spooler(listing({c.listed}));
    PingResult result = resolve_windows_printer("bar", spooler);
    EXPECT_EQ(result.success, c.success) << c.what;
    if (!c.success) {
      EXPECT_EQ(result.error,
                "Printer 'Bar' is marked Offline in Windows. Check USB cable and ensure printer power is ON.")
          << c.what;
    }
  }

  FakeSpooler spooler(listing({queue("Bar")}));
  EXPECT_EQ(resolve_windows_printer(" Ghost\n", spooler).error,
            "Printer ' Ghost\n' was not found in Windows printers.");
  FakeSpooler down(failing(&Script::connect_error, SpoolerError{1282, "server-error-service-unavailable"}));
  EXPECT_EQ(resolve_windows_printer("Bar", down).error, "Printer 'Bar' was not found in Windows printers.");
}

TEST(PrinterList, VirtualPorts) {
  struct Case {
    std::optional<std::string> port;
    bool virtual_port;
  };
  const Case cases[] = {
      {std::nullopt, true}, {"", true},           {"  ", true},          {"NUL", true},
      {"nul:", true},       {"PORTPROMPT", true}, {"SHRFAX", true},      {"XPSPort", true},
      {"FILE", true},       {" file:/x ", true},  {"FIL", false},        {"US", false},
      {"USB001", false},    {"COM3", false},      {"socket://h", false}, {"usb://Epson/TM", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_virtual_printer_port(c.port), c.virtual_port) << c.port.value_or("<none>");
}

TEST(PrinterList, PortsComeFromDeviceUrisWithoutCredentials) {
  struct Case {
    std::string uri;
    std::optional<std::string> port;
  };
  const Case cases[] = {
      {"usb://EPSON/TM-T82?serial=1", "usb://EPSON/TM-T82?serial=1"},
      {"smb://cashier:s3cret@server/pos", "smb://server/pos"},
      {"ipp://user@host:631/printers/a", "ipp://host:631/printers/a"},
      {"socket://pos-printer:9100", "socket://pos-printer:9100"},
      {"file:///dev/null", "file:///dev/null"},
      {"lpd://host/queue@x", "lpd://host/queue@x"},
      {"COM3::", "COM3"},
      {" LPT1: ", "LPT1:"},
      {":", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(printer_port_from_device_uri(c.uri), c.port) << c.uri;
}

TEST(PrinterList, PhysicalPortsFirstUsbFirstAmongThemOtherwiseTheSpoolersOrder) {
  FakeSpooler spooler(listing(
      {
          queue("ToFile", "file:///tmp/out.bin"),
          queue("Serial", "serial:/dev/ttyS0?baud=9600", SpoolerQueueState::Stopped),
          queue("NoPort", ""),
          queue("Front", "usb://Epson/TM-T82"),
          queue("Pdf", "cups-pdf:/"),
          queue("kitchen", "USB://Rongta/RP80", SpoolerQueueState::Processing, false),
          queue("Colon", ":"),
          queue("Lan", "socket://lan-printer:9100"),
      },
      "Kitchen"));
  const nlohmann::ordered_json list = printer_get_printers(spooler);
  std::vector<std::string> names;
  for (const auto& entry : list) names.push_back(entry["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Front", "kitchen", "Serial", "Pdf", "Lan", "ToFile", "NoPort", "Colon"}));
  EXPECT_EQ(list[0].dump(), R"({"name":"Front","isDefault":false,"status":"ONLINE","port":"usb://Epson/TM-T82"})");
  EXPECT_EQ(list[1].dump(), R"({"name":"kitchen","isDefault":false,"status":"OFFLINE","port":"USB://Rongta/RP80"})");
  EXPECT_EQ(list[2]["status"], "OFFLINE");
  EXPECT_EQ(list[6].dump(), R"({"name":"NoPort","isDefault":false,"status":"ONLINE"})");
  EXPECT_FALSE(list[7].contains("port"));
}

TEST(PrinterList, MarksTheDefaultByItsExactName) {
  FakeSpooler spooler(listing({queue("Bar"), queue("bar2")}, "bar2"));
  const nlohmann::ordered_json list = printer_get_printers(spooler);
  EXPECT_EQ(list[0]["isDefault"], false);
  EXPECT_EQ(list[1]["isDefault"], true);
}

TEST(PrinterList, AnUnreachableSpoolerListsNothing) {
  FakeSpooler down(failing(&Script::connect_error, SpoolerError{1282, "server-error-service-unavailable"}));
  EXPECT_EQ(printer_get_printers(down).dump(), "[]");
  FakeSpooler refusing(
      failing(&Script::list_error, SpoolerError{1282, "server-error-service-unavailable"}, {queue("Bar")}));
  EXPECT_EQ(printer_get_printers(refusing).dump(), "[]");
  FakeSpooler empty;
  EXPECT_EQ(printer_get_printers(empty).dump(), "[]");
}

}  // namespace
}  // namespace tamrix::printer

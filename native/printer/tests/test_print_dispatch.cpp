/*
 * Tests the decisions made above the transports: whether a logo is printed, which transport or
 * check handles a printer, and what text reaches the user, the test page and the log. Network
 * cases send to a loopback printer and inspect the job it received, while spooler cases use a
 * scripted fake that records its calls. Several checks compare the dispatch with a direct call to
 * the function it should rely on, so they hold whatever the exact wording is.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>

#include "base/tests/temp_folder.h"
#include "printer/markup.h"
#include "printer/print_dispatch.h"
#include "printer/serial_transport.h"
#include "printer/spooler.h"
#include "printer/tests/fake_spooler.h"
#include "printer/tests/logo_fixtures.h"
#include "printer/tests/loopback_printer.h"

namespace tamrix::printer {
namespace {

using namespace std::chrono_literals;
using tamrix::testing::FakeSpooler;
using tamrix::testing::LoopbackPrinter;

// Sets the type and address and leaves the other fields at their defaults. Tests below depend on
// those, such as a paper width of 80 and the name "Thermal POS".
DesktopPrinterConfig config_of(PrinterType type, std::string address = "127.0.0.1:9100") {
  DesktopPrinterConfig config;
  config.type = type;
  config.address = std::move(address);
  return config;
}

struct LogoCase {
  const char* what;
  PrinterType type;
  // Unset differs from false: for Bluetooth, unset skips the logo and false prints it.
  std::optional<bool> config_skip;
  std::optional<bool> options_skip;  // options present only when set
  const char* content;
  std::optional<std::string> logo;
  bool expected;
};

TEST(LogoDecision, FollowsTheKitchenWordsThenTheSkipSwitchesThenTheLogoText) {
  const std::string logo = "data:image/png;base64,AAAA";
  // The rules apply in order. Content containing KOT or KITCHEN in capitals refuses the logo, even
  // inside a word such as KOTA and even if the options say not to skip. Then the switch in the
  // options decides, then the one in the config, and with neither set Bluetooth alone skips. What
  // remains still needs a logo text that is not blank, where the wide space U+3000 counts as
  // blank.
  const LogoCase cases[] = {
      {"bill with logo", PrinterType::USB, {}, {}, "Bill", logo, true},
      {"KOT anywhere", PrinterType::USB, {}, {}, "PANEER KOTA ROLL", logo, false},
      {"KOT beats options", PrinterType::USB, {}, false, "[BOLD]KOT #12", logo, false},
      {"KITCHEN", PrinterType::LAN, {}, {}, "KITCHEN COPY", logo, false},
      {"kot in small letters", PrinterType::LAN, {}, {}, "kot kitchen", logo, true},
      {"Bluetooth by default", PrinterType::BLUETOOTH, {}, {}, "Bill", logo, false},
      {"Bluetooth, config false", PrinterType::BLUETOOTH, false, {}, "Bill", logo, true},
      {"Bluetooth, options false", PrinterType::BLUETOOTH, {}, false, "Bill", logo, true},
      {"COM by default", PrinterType::COM, {}, {}, "Bill", logo, true},
      {"USB config true", PrinterType::USB, true, {}, "Bill", logo, false},
      {"USB config true, options false", PrinterType::USB, true, false, "Bill", logo, true},
      {"options true", PrinterType::LAN, false, true, "Bill", logo, false},
      {"no logo", PrinterType::USB, {}, {}, "Bill", std::nullopt, false},
      {"blank logo", PrinterType::USB, {}, {}, "Bill", " \t\n\u3000", false},
  };
  for (const LogoCase& c : cases) {
    SCOPED_TRACE(c.what);
    DesktopPrinterConfig config = config_of(c.type);
    config.skipLogo = c.config_skip;
    std::optional<PrintOptions> options;
    // Without a switch the options stay absent altogether, so these cases also cover a call that
    // passes none.
    if (c.options_skip) options = PrintOptions{false, c.options_skip};
    EXPECT_EQ(should_print_logo(config, c.content, c.logo, options), c.expected);
  }
}

TEST(PrintDispatch, SendsTheBuiltJobToANetworkPrinter) {
  LoopbackPrinter printer;
  const std::string logo = tamrix::testing::png_data_url(tamrix::testing::Pixels::filled(40, 20, 0, 0, 0));
  DesktopPrinterConfig config = config_of(PrinterType::LAN, printer.address());

  // The receiver is started before dispatching, because print_dispatch() blocks this thread until
  // the job has been sent.
  auto received = printer.receive_one();
  const PrintResult bill = print_dispatch(config, "[CENTER]Bill 7", logo, PrintOptions{true, std::nullopt});
  EXPECT_EQ(to_json(bill).dump(), R"({"success":true})");
  const std::string job = received.get();
  EXPECT_TRUE(tamrix::testing::has_raster(job));
  EXPECT_NE(job.find("Bill 7"), std::string::npos);
  EXPECT_NE(job.find("\x1bp"), std::string::npos);  // the drawer pulse was asked for

  received = printer.receive_one();
  // The same logo is passed again, but the KOT in the content suppresses it. Absent options also
  // mean no drawer pulse, so the ticket must equal a job built with neither.
  EXPECT_TRUE(print_dispatch(config, "KOT #7", logo, std::nullopt).success);
  const std::string ticket = received.get();
  EXPECT_FALSE(tamrix::testing::has_raster(ticket));
  const Bytes expected = build_print_job("KOT #7", {}, PrinterType::LAN, 80, false);
  EXPECT_EQ(ticket, std::string(expected.begin(), expected.end()));
}

TEST(PrintDispatch, RefusesContentsOverTenMegabytesBeforeSending) {
  LoopbackPrinter printer;
  DesktopPrinterConfig config = config_of(PrinterType::LAN, printer.address());
  // One byte over the limit. No receiver has been started yet, as the refusal has to come before
  // anything is sent.
  const PrintResult refused = print_dispatch(config, std::string(kMaxPrintPayloadBytes + 1, 'x'), std::nullopt, {});
  EXPECT_EQ(to_json(refused).dump(), R"({"success":false,"error":"Print payload exceeds 10 MB safety limit"})");

  auto received = printer.receive_one();
  // Exactly the limit is still accepted. The limit applies to the contents and not to the finished
  // job, which is larger because of the added printer commands.
  EXPECT_TRUE(print_dispatch(config, std::string(kMaxPrintPayloadBytes, 'x'), std::nullopt, {}).success);
  EXPECT_GT(received.get().size(), kMaxPrintPayloadBytes);
}

TEST(PrintDispatch, NamesTheAddressAsTypedWhenANetworkPrinterIsUnreachable) {
  // The blanks at both ends make the typed and the trimmed address distinguishable in the
  // messages.
  const std::string address = " " + tamrix::testing::closed_loopback_address() + " ";
  const PrintResult failed = print_dispatch(config_of(PrinterType::LAN, address), "Bill", std::nullopt, {});
  EXPECT_FALSE(failed.success);
  ASSERT_TRUE(failed.error);
  EXPECT_NE(failed.error->find(address), std::string::npos) << *failed.error;

  const PingResult ping = ping_dispatch(config_of(PrinterType::LAN, address));
  EXPECT_FALSE(ping.success);
  ASSERT_TRUE(ping.error);
  // Unlike printing, the ping reports the trimmed address: the padded form must be absent and the
  // form without its two outer blanks present.
  EXPECT_EQ(ping.error->find(address), std::string::npos) << *ping.error;
  EXPECT_NE(ping.error->find(address.substr(1, address.size() - 2)), std::string::npos) << *ping.error;
}

TEST(PrintDispatch, ASpoolerFailureIsExplainedByTheDiagnosis) {
  FakeSpooler spooler;  // lists no printer at all
  const PrintResult missing = print_dispatch(config_of(PrinterType::USB, "POS-80"), "Bill", std::nullopt, {}, spooler);
  EXPECT_FALSE(missing.success);
  ASSERT_TRUE(missing.error);
  EXPECT_NE(missing.error->find("POS-80"), std::string::npos) << *missing.error;
  // Running the diagnosis directly on the same fake must give the same text, which shows that the
  // dispatch reports the diagnosis and not a raw spooler error.
  EXPECT_EQ(missing.error, resolve_windows_printer("POS-80", spooler).error);
}

TEST(PingDispatch, PicksTheCheckByKindAndTrimmedAddress) {
  // The address is blank once trimmed, so this is answered as a missing setting before a port is
  // tried.
  EXPECT_EQ(to_json(ping_dispatch(config_of(PrinterType::COM, " \t "))).dump(),
            R"({"success":false,"error":"Printer address is not configured"})");

  FakeSpooler spooler;
  spooler.script.destinations.push_back(
      platform::SpoolerDestination{"POS80", platform::SpoolerQueueState::Idle, true, false, ""});
  // The queue is listed without blanks, so success depends on the address being trimmed before the
  // lookup.
  EXPECT_EQ(to_json(ping_dispatch(config_of(PrinterType::USB, " POS80 "), spooler)).dump(), R"({"success":true})");
  EXPECT_FALSE(spooler.calls.empty());

  // A USB-type printer named by a serial port goes to the serial check, not the spooler.
  spooler.calls.clear();
  const PingResult serial = ping_dispatch(config_of(PrinterType::USB, "  com250 "), spooler);
  EXPECT_TRUE(spooler.calls.empty());
  // Compared with a direct check of the trimmed name, so the test holds whether or not the machine
  // has such a port.
  EXPECT_EQ(to_json(serial), to_json(check_serial_port("com250")));

  LoopbackPrinter printer;
  auto accepted = printer.receive_one();
  EXPECT_EQ(to_json(ping_dispatch(config_of(PrinterType::LAN, " " + printer.address()))).dump(), R"({"success":true})");
  // The ping opened a connection and closed it without sending a byte.
  EXPECT_EQ(accepted.get(), "");
}

TEST(TestPage, IsTheFixedPageForThePrinter) {
  // The page shows local time, so the zone is fixed and tzset() makes the C library take it up;
  // otherwise the expected date would vary with the machine.
  tamrix::testing::ScopedEnv tz("TZ", "UTC");
  ::tzset();
  // The trailing blank is deliberate input: the page prints the address as configured, without
  // trimming.
  DesktopPrinterConfig lan = config_of(PrinterType::LAN, "192.168.1.50:9100 ");
  const auto when = std::chrono::system_clock::from_time_t(1'767'225'600);  // 2026-01-01 00:00:00 UTC
  const std::string rule(48, '=');
  EXPECT_EQ(build_test_page(lan, when),
            rule + "\n[CENTER][BOLD][LARGE]TEST PRINT\n" + rule +
                "\n\n[BOLD]Printer: Thermal POS\nInterface: NETWORK\nAddress: 192.168.1.50:9100 \n"
                "Paper Width: 80mm\nDate & Time: 2026-01-01 00:00:00\n\n" +
                rule + "\n[CENTER]TEST PRINT SUCCESSFUL\n[CENTER]Printer is working properly.\n" + rule + "\n\n\n\n");

  DesktopPrinterConfig bluetooth = config_of(PrinterType::BLUETOOTH, "COM5");
  bluetooth.name = "Counter";
  bluetooth.paperWidth = 58;
  const std::string page = build_test_page(bluetooth, when);
  // 33 characters are the 32 signs and the line feed, so a longer rule would fail here.
  EXPECT_EQ(page.substr(0, 33), std::string(32, '=') + "\n");
  EXPECT_NE(page.find("[BOLD]Printer: Counter\nInterface: BLUETOOTH\nAddress: COM5\nPaper Width: 58mm\n"),
            std::string::npos);
  DesktopPrinterConfig serial = config_of(PrinterType::COM, "COM3");
  EXPECT_NE(build_test_page(serial, when).find("Interface: SERIAL"), std::string::npos);
  DesktopPrinterConfig usb = config_of(PrinterType::USB, "POS");
  // A width of 76 still gets the 32-character rule, while 80 gets 48, so the change lies above 76.
  usb.paperWidth = 76;
  EXPECT_EQ(build_test_page(usb, when).substr(0, 33), std::string(32, '=') + "\n");
}

TEST(PrinterLogLines, WriteTheOutcomeAndTheQuotedError) {
  // The address keeps its blanks, and a missing error is written as None.
  EXPECT_EQ(print_log_line(PrintCommand::Print, " 10.0.0.5 ", 1234ms, PrintResult{true, {}, {}}),
            "[Printer] Print on  10.0.0.5  finished in 1234ms -> success=true err=None");
  EXPECT_EQ(print_log_line(PrintCommand::Test, "COM5", 0ms, PrintResult{false, "Port \"COM5\"\\x\n\x01", {}}),
            R"([Printer] Test print on COM5 finished in 0ms -> success=false err=Some("Port \"COM5\"\\x\n\u{1}"))");
  EXPECT_STREQ(print_log_level(PrintResult{true, {}, {}}), "INFO");
  EXPECT_STREQ(print_log_level(PrintResult{false, "x", {}}), "ERROR");
  EXPECT_EQ(ping_failure_log_line("  ", PingResult{false, kAddressNotConfigured, {}}),
            R"([Printer] Ping failed for   : Some("Printer address is not configured"))");
  // A successful ping yields no line at all, so the caller has nothing to log.
  EXPECT_EQ(ping_failure_log_line("x", PingResult{true, {}, true}), std::nullopt);
}

}  // namespace
}  // namespace tamrix::printer

// The printer commands through the router: LAN prints to a loopback printer with and without
// the logo, the test page, the payload limit, the ping of a blank address and the log lines.
#include <regex>

#include "app/tests/router_test_support.h"
#include "printer/tests/logo_fixtures.h"
#include "printer/tests/loopback_printer.h"

namespace tamrix::app::testing {
namespace {

using tamrix::testing::has_raster;
using tamrix::testing::LoopbackPrinter;

class PrinterCommands : public RouterFixture {
 protected:
  // update() replaces members of the same name and adds the others, so extra can override the type
  // or the address as well as add a member such as skipLogo.
  json lan_config(json extra = json::object()) const {
    json config = {{"type", "LAN"}, {"address", printer_.address()}};
    config.update(extra);
    return config;
  }

  LoopbackPrinter printer_;
  // The prints that pass a logo all pass this one, so a missing raster comes from the content or
  // from skipLogo and not from the image.
  const std::string logo_ = tamrix::testing::png_data_url(tamrix::testing::Pixels::filled(64, 32, 0, 0, 0));
};

TEST_F(PrinterCommands, ALanBillCarriesTheLogoAndATicketDoesNot) {
  // The printer is told to receive before the call that prints, and get() collects the bytes
  // afterwards. Each print needs its own receive_one().
  auto received = printer_.receive_one();
  const Answer bill = call_json(
      "printer_print",
      json{{"config", lan_config()}, {"content", "[CENTER]Bill 41"}, {"logoBase64", logo_}, {"options", nullptr}});
  EXPECT_EQ(bill.text, R"({"success":true})");
  EXPECT_TRUE(has_raster(received.get()));

  received = printer_.receive_one();
  // The configuration and the logo are the same as for the bill, and options is left out where the
  // bill sent null. The ticket's content is what keeps the logo off.
  EXPECT_TRUE(
      call_json("printer_print", json{{"config", lan_config()}, {"content", "[BOLD]KOT 41"}, {"logoBase64", logo_}})
          .resolved());
  EXPECT_FALSE(has_raster(received.get()));

  // The call's skipLogo wins over the configuration's.
  received = printer_.receive_one();
  // The configuration says true and the call says false, and the raster is printed. The next print
  // has no skipLogo in its configuration, so the call's true alone removes the logo.
  EXPECT_TRUE(call_json("printer_print", json{{"config", lan_config({{"skipLogo", true}})},
                                              {"content", "Bill 42"},
                                              {"logoBase64", logo_},
                                              {"options", {{"skipLogo", false}}}})
                  .resolved());
  EXPECT_TRUE(has_raster(received.get()));

  received = printer_.receive_one();
  EXPECT_TRUE(call_json("printer_print", json{{"config", lan_config()},
                                              {"content", "Bill 43"},
                                              {"logoBase64", logo_},
                                              {"options", {{"skipLogo", true}}}})
                  .resolved());
  EXPECT_FALSE(has_raster(received.get()));

  const std::string logged = logged_text();
  EXPECT_TRUE(std::regex_search(logged, std::regex(R"(\[INFO\] \[Printer\] Print on 127\.0\.0\.1:\d+ finished in )"
                                                   R"(\d+ms -> success=true err=None\n)")))
      << logged;
}

TEST_F(PrinterCommands, TheTestPageNamesTheNetworkPrinterAndEndsWithACut) {
  auto received = printer_.receive_one();
  EXPECT_EQ(call_json("printer_test", json{{"config", lan_config()}}).text, R"({"success":true})");
  const std::string page = received.get();
  for (const char* part : {"TEST PRINT", "Printer: Thermal POS", "Interface: NETWORK", "Paper Width: 80mm",
                           "TEST PRINT SUCCESSFUL", "Printer is working properly."}) {
    EXPECT_NE(page.find(part), std::string::npos) << part;
  }
  // A run of 48 is found and a run of 49 is not, so the longest rule on the 80mm page is exactly
  // 48 characters.
  EXPECT_NE(page.find(std::string(48, '=')), std::string::npos);
  EXPECT_EQ(page.find(std::string(49, '=')), std::string::npos);
  EXPECT_FALSE(has_raster(page));
  EXPECT_EQ(page.find("\x1bp"), std::string::npos);  // no drawer pulse
  // The cut command ends in a zero byte. The explicit length of 4 keeps it, where a plain C string
  // would stop after three bytes.
  EXPECT_EQ(page.substr(page.size() - 4), std::string("\x1dV\x42\x00", 4));
  EXPECT_TRUE(
      std::regex_search(logged_text(), std::regex(R"(\[Printer\] Test print on 127\.0\.0\.1:\d+ finished in)")));
}

TEST_F(PrinterCommands, AnOversizedPayloadIsRefusedInTheResultAndLogged) {
  // 10 MB here is 10 * 1024 * 1024 = 10,485,760 bytes, so this content alone is one byte over. The
  // refusal comes back as a resolved call with success false.
  json args = {{"config", lan_config()}, {"content", std::string(10'485'761, 'x')}};
  const Answer refused = call_json("printer_print", args);
  EXPECT_EQ(refused.text, R"({"success":false,"error":"Print payload exceeds 10 MB safety limit"})");
  EXPECT_TRUE(std::regex_search(
      logged_text(), std::regex(R"(\[ERROR\] \[Printer\] Print on 127\.0\.0\.1:\d+ finished in \d+ms -> )"
                                R"(success=false err=Some\("Print payload exceeds 10 MB safety limit"\)\n)")));
}

TEST_F(PrinterCommands, AnUnreachablePrinterResolvesWithItsErrorRatherThanRejecting) {
  const std::string address = tamrix::testing::closed_loopback_address();
  const Answer failed =
      call_json("printer_print", json{{"config", {{"type", "LAN"}, {"address", address}}}, {"content", "Bill"}});
  // A fatal check, because a rejected call may carry a plain string as its body, and at() would
  // throw on that.
  ASSERT_TRUE(failed.resolved()) << failed;
  EXPECT_EQ(failed.body.at("success"), false);
  EXPECT_NE(failed.body.at("error").get<std::string>().find(address), std::string::npos);
  EXPECT_NE(logged_text().find("[ERROR] [Printer] Print on " + address), std::string::npos);
}

TEST_F(PrinterCommands, PingsLogOnlyTheirFailures) {
  auto accepted = printer_.receive_one();
  EXPECT_EQ(call_json("printer_ping", json{{"config", lan_config()}}).text, R"({"success":true})");
  // Waits until the printer has finished with the ping's connection before the next call is made.
  accepted.get();

  const Answer blank = call_json("printer_ping", json{{"config", {{"type", "COM"}, {"address", "   "}}}});
  EXPECT_EQ(blank.text, R"({"success":false,"error":"Printer address is not configured"})");
  const std::string logged = logged_text();
  // The address is logged untrimmed: the four spaces are the one after "for" and the three of the
  // address itself.
  EXPECT_NE(logged.find("[WARN] [Printer] Ping failed for    : Some(\"Printer address is not configured\")\n"),
            std::string::npos)
      << logged;
  EXPECT_EQ(logged.find("[Printer] Ping failed for 127.0.0.1"), std::string::npos);
}

TEST_F(PrinterCommands, DisconnectAnswersNull) {
  const Answer answer = call("printer_disconnect");
  // An answer that never came is a default Answer, whose body is null too. Its outcome is
  // Rejected, so this check tells the two apart.
  EXPECT_TRUE(answer.resolved());
  EXPECT_EQ(answer.body, nullptr);
}

}  // namespace
}  // namespace tamrix::app::testing

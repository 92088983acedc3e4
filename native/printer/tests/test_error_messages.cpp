/*
 * Checks how raw error text from the system, the spooler or a socket is turned into a message for
 * the user. The text runs through a numbered list of phrase rules, and the first that matches
 * gives a fixed message with the target's name put in. Text that no rule matches is passed on
 * trimmed and shortened, and blank text gets a message of its own. Order is therefore part of the
 * behaviour, and the second test uses texts that match more than one rule.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "printer/error_messages.h"

namespace tamrix::printer {
namespace {

// The expected messages are written for a target named T, which the table tests pass as the second
// argument.
const std::string kUsbOffline = "Printer 'T' is disconnected or offline. Please check USB cable and power.";
const std::string kPortMissing =
    "The port 'T' is disconnected or the printer is turned OFF. Please turn ON your printer and make sure it is "
    "paired in Windows Bluetooth settings.";
const std::string kPortBusy = "Port 'T' is busy. Please wait a moment and click Recheck.";
const std::string kTimedOut =
    "Printer on 'T' is disconnected or turned OFF. Please turn ON your printer and check Bluetooth pairing.";
const std::string kLostMidPrint = "Printer connection on 'T' was lost mid-print. Please check battery and reconnect.";
const std::string kBaudMismatch = "Baud rate mismatch on 'T'. Try standard 9600 or 115200 baud.";
const std::string kSpoolerSend =
    "Windows Spooler could not send data to 'T'. Check if the USB cable is plugged in and printer is turned ON.";
const std::string kNoSuchPrinter =
    "Could not access printer 'T'. Please verify the exact printer name in Windows Control Panel > Printers.";
const std::string kRefused =
    "Network printer at 'T' refused connection. Check the IP address and verify port 9100 is open.";
const std::string kUnreachable = "Network printer at 'T' is unreachable. Verify Wi-Fi / Ethernet connection.";

struct Case {
  std::string raw;
  std::string expected;
};

// The numbers beside the cases give the rule each one is for. Names inside the raw text are not
// used: the text about 'COM9' still yields a message about 'T', the target passed in.
TEST(ClassifyPrintError, EachRuleGivesItsMessage) {
  // The two spooler texts near the end both contain "failed with Win32 error", so the rule for
  // WritePrinter has to be tried before the general one. Swapped, a failed write would be reported
  // as a printer that cannot be found.
  const std::vector<Case> cases{
      // rule 1, each phrase
      {"Command failed: exit 1", kUsbOffline},
      {"PowerShell exited", kUsbOffline},
      {"SyntaxError: bad token", kUsbOffline},
      {"Microsoft.Management.Infrastructure.CimInstance", kUsbOffline},
      {"Get-Printer : No printer found", kUsbOffline},
      {"The port 'COM9' does not exist", kPortMissing},                       // 2
      {"The system cannot find the file specified. (os error 2)", kPortMissing},  // 3
      {"Open failed: 0 arguments", kPortMissing},                           // 4
      {"Access to the port 'COM3' is denied", kPortBusy},                   // 5
      {"A sharing violation occurred", kPortBusy},                          // 6
      {"The semaphore timeout period has expired on 'COM5'", kTimedOut},    // 7
      {"connection timed out", kTimedOut},                                  // 8
      {"Read TIMEOUT", kTimedOut},                                          // 9
      {"device not functioning properly", kLostMidPrint},                   // 10
      {"Broken pipe (os error 32)", kLostMidPrint},                         // 11
      {"The parameter is incorrect. (os error 87)", kBaudMismatch},         // 12
      {"SendBytesToPrinter failed", kSpoolerSend},                          // 13
      {"WritePrinter failed with Win32 error 5", kSpoolerSend},             // 14, before 15
      {"OpenPrinterW failed with Win32 error 1801", kNoSuchPrinter},        // 15
      {"connect ECONNREFUSED 10.0.0.5:9100", kRefused},                     // 16
      {"Connection refused (os error 111)", kRefused},                      // 17
      {"EHOSTUNREACH", kUnreachable},                                       // 18
      {"No route: host unreachable", kUnreachable},                         // 19
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    // A mismatch does not end the loop, so one run shows every case that is wrong.
    EXPECT_EQ(classify_print_error(c.raw, "T"), c.expected);
  }
}

TEST(ClassifyPrintError, EarlierRulesWinAndCaseRulesHold) {
  // The first four texts each hold phrases of two rules: "access denied after timeout" fits both
  // the busy port and the timeout messages, and the busy port rule comes first. The rest match no
  // rule and come back unchanged, as a phrase has to appear as one unbroken run: "device ... is
  // not functioning" does not count as "device not functioning".
  const std::vector<Case> cases{
      {"PowerShell: Access is denied", kUsbOffline},
      {"The port does not exist (timeout)", kPortMissing},
      {"access denied after timeout", kPortBusy},
      {"timed out: broken pipe", kTimedOut},
      // Rule 4 needs the capital O as received; in capitals throughout nothing matches.
      {"OPEN FAILED: 0 ARGUMENTS", "OPEN FAILED: 0 ARGUMENTS"},
      {"open failed: 0 arguments", "open failed: 0 arguments"},
      // Not one run of words.
      {"A device attached to the system is not functioning", "A device attached to the system is not functioning"},
      {"StartDocPrinterW failed with Win32 error 1804", "StartDocPrinterW failed with Win32 error 1804"},
      {"Connection reset by peer (os error 104)", "Connection reset by peer (os error 104)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(classify_print_error(c.raw, "T"), c.expected);
  }
}

// Trimming comes before the blank check, so text made of white space alone is treated like empty
// text and not shown as an empty message.
TEST(ClassifyPrintError, BlankTextIsNotRespondingAndTextIsTrimmed) {
  EXPECT_EQ(classify_print_error(" \r\n\t ", "192.168.1.9"),
            "Printer on '192.168.1.9' is not responding. Please check power and cable.");
  EXPECT_EQ(classify_print_error("", "COM3"), "Printer on 'COM3' is not responding. Please check power and cable.");
  // U+00A0 and U+3000 are white space too.
  EXPECT_EQ(classify_print_error("\xC2\xA0 Paper out\xE3\x80\x80\n", "T"), "Paper out");
  EXPECT_EQ(classify_print_error("\xC2\xA0\xE3\x80\x80", "T"), "Printer on 'T' is not responding. Please check power and cable.");
}

TEST(ClassifyPrintError, LongPassThroughIsCutAtACharacterBoundary) {
  const std::string ascii250(250, 'x');
  // The limit is 200 bytes of text, with the dots added on top: 250 bytes become 200 plus three
  // dots.
  EXPECT_EQ(classify_print_error(ascii250, "T"), std::string(200, 'x') + "...");

  const std::string exactly200(200, 'y');
  // Text of just the limit is not cut and gets no dots.
  EXPECT_EQ(classify_print_error(exactly200, "T"), exactly200);

  // Byte 200 falls inside the three-byte rupee sign that starts at byte 199.
  const std::string straddling = std::string(199, 'z') + "\xE2\x82\xB9" + std::string(20, 'z');
  // The text is 199 + 3 + 20 = 222 bytes. A cut at 200 would leave one byte of the sign and make
  // invalid UTF-8, so the cut moves back to 199.
  EXPECT_EQ(classify_print_error(straddling, "T"), std::string(199, 'z') + "...");

  // A character that ends exactly at byte 200 is kept.
  const std::string ending = std::string(197, 'z') + "\xE2\x82\xB9" + "tail";
  // Here 197 + 3 = 200, so the cut falls right after the sign and only the tail is lost.
  EXPECT_EQ(classify_print_error(ending, "T"), std::string(197, 'z') + "\xE2\x82\xB9" + "...");
}

}  // namespace
}  // namespace tamrix::printer

/*
 * Checks how JSON becomes a printer configuration or print options, and how print and ping results
 * become JSON again. Most tests hand text to a decoder and compare either the decoded fields or
 * the exact refusal message. Parsing also notes repeated keys by the path of their object, and the
 * decoder needs that list to refuse a duplicate, since the parsed value holds a key once. The
 * result tests compare the dumped text, so key order counts as well as content.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/strict_json.h"
#include "printer/config_decoding.h"
#include "printer/types.h"

namespace tamrix::printer {
namespace {

// The tail of the unknown variant messages, which are compared whole, so the order of the
// spellings and the backticks matter. A new spelling has to be added here and in the table of the
// next test.
const std::string kAllSpellings =
    "one of `USB`, `Usb`, `usb`, `COM`, `SERIAL`, `Serial`, `com`, `serial`, `LAN`, `NETWORK`, `Network`, `WIFI`, "
    "`lan`, `network`, `wifi`, `BLUETOOTH`, `Bluetooth`, `bluetooth`";

// Matching goes by listed spelling, not by ignoring case: `wifi` and `WIFI` are here, while `Wifi`
// is refused further down.
TEST(PrinterTypeSpelling, EverySpellingReadsAsItsKindInStringAndObjectForm) {
  const std::vector<std::pair<std::string, PrinterType>> spellings{
      {"USB", PrinterType::USB},       {"Usb", PrinterType::USB},         {"usb", PrinterType::USB},
      {"COM", PrinterType::COM},       {"SERIAL", PrinterType::COM},      {"Serial", PrinterType::COM},
      {"com", PrinterType::COM},       {"serial", PrinterType::COM},      {"LAN", PrinterType::LAN},
      {"NETWORK", PrinterType::LAN},   {"Network", PrinterType::LAN},     {"WIFI", PrinterType::LAN},
      {"lan", PrinterType::LAN},       {"network", PrinterType::LAN},     {"wifi", PrinterType::LAN},
      {"BLUETOOTH", PrinterType::BLUETOOTH}, {"Bluetooth", PrinterType::BLUETOOTH},
      {"bluetooth", PrinterType::BLUETOOTH},
  };
  for (const auto& [spelling, kind] : spellings) {
    // Names the spelling in a failure message, since the assertions are the same for each round.
    SCOPED_TRACE(spelling);
    auto plain = decode_printer_config_text(R"({"type":")" + spelling + R"(","address":"a"})");
    ASSERT_TRUE(plain.ok()) << plain.error();
    EXPECT_EQ(plain->type, kind);
    // The object form has the spelling as its single key with null as the value:
    // {"type":{"USB":null},"address":"a"}.
    auto wrapped = decode_printer_config_text(R"({"type":{")" + spelling + R"(":null},"address":"a"})");
    ASSERT_TRUE(wrapped.ok()) << wrapped.error();
    EXPECT_EQ(wrapped->type, kind);
  }
}

TEST(PrinterConfigDecoding, WifiWithIpReadsAsPlainLanPrinter) {
  auto config = decode_printer_config_text(R"({"type":"wifi","address":"192.168.1.50"})");
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config->type, PrinterType::LAN);
  EXPECT_EQ(config->address, "192.168.1.50");
  // Fields left out stay empty when they are optional, while paperWidth falls back to 80 and
  // forceCheck to false.
  EXPECT_FALSE(config->name.has_value());
  EXPECT_FALSE(config->baudRate.has_value());
  EXPECT_EQ(config->paperWidth, 80u);
  EXPECT_FALSE(config->skipLogo.has_value());
  EXPECT_FALSE(config->forceCheck);
}

TEST(PrinterConfigDecoding, PageRecordWithExtraKeysReadsAsComPrinter) {
  // Keys the configuration does not know are skipped, and `id` appears twice to show that
  // repeating such a key is no error. Repeating a known one, such as `type`, is refused.
  auto config = decode_printer_config_text(
      R"({"id":"p1","name":"Counter","type":"SERIAL","address":"COM3","baudRate":9600,"paperWidth":58,)"
      R"("purpose":"BOTH","isDefault":true,"skipLogo":true,"forceCheck":true,"id":"again"})");
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config->name, "Counter");
  EXPECT_EQ(config->type, PrinterType::COM);
  EXPECT_EQ(config->address, "COM3");
  EXPECT_EQ(config->baudRate, 9600u);
  EXPECT_EQ(config->paperWidth, 58u);
  EXPECT_EQ(config->skipLogo, true);
  EXPECT_TRUE(config->forceCheck);
}

// The positions are name, type, address, baudRate, paperWidth, skipLogo and forceCheck. Exactly
// seven elements are required, so an absent value is written as null.
TEST(PrinterConfigDecoding, ArrayFormHoldsTheSevenFieldsByPosition) {
  auto config = decode_printer_config_text(R"([null,"Bluetooth","COM7",null,null,false,null])");
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config->type, PrinterType::BLUETOOTH);
  EXPECT_EQ(config->address, "COM7");
  EXPECT_EQ(config->paperWidth, 80u);
  EXPECT_EQ(config->skipLogo, false);

  // 4294967295 is the largest value 32 unsigned bits can hold and must pass unchanged; one more is
  // refused in the message table below.
  auto full = decode_printer_config_text(R"(["Bar","LAN","10.0.0.9:9101",115200,4294967295,null,true])");
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(full->name, "Bar");
  EXPECT_EQ(full->baudRate, 115200u);
  EXPECT_EQ(full->paperWidth, 4294967295u);
  EXPECT_TRUE(full->forceCheck);
}

// This holds for the five fields that may be missing. A null `type` or `address` is refused with a
// type message, not reported as missing.
TEST(PrinterConfigDecoding, NullsCountAsAbsentAndTrailingWhitespaceIsAllowed) {
  auto config = decode_printer_config_text(
      "{\"name\":null,\"type\":\"USB\",\"address\":\"EPSON\",\"baudRate\":null,\"paperWidth\":null,"
      "\"skipLogo\":null,\"forceCheck\":null} \t\r\n");
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_FALSE(config->name.has_value());
  EXPECT_EQ(config->paperWidth, 80u);
  EXPECT_FALSE(config->forceCheck);
}

// The messages are compared in full, so the wording is part of what callers get. A change to a
// message has to be made here too.
TEST(PrinterConfigDecoding, RefusesWithTheReadersMessages) {
  struct Case {
    std::string json;
    std::string message;
  };
  // Some orders show in the table: an empty object names `type` before `address`, and an array of
  // the wrong length is refused for its length. Numbers are judged by how they are written: 80.0
  // and 8e1 are both floating point and refused, though their value is whole, and 8e1 is reported
  // as `80.0`.
  const std::vector<Case> cases{
      {R"({"address":"a"})", "missing field `type`"},
      {R"({"type":"USB"})", "missing field `address`"},
      {R"({})", "missing field `type`"},
      {R"({"type":"Wifi","address":"a"})", "unknown variant `Wifi`, expected " + kAllSpellings},
      {R"({"type":"Com","address":"a"})", "unknown variant `Com`, expected " + kAllSpellings},
      {R"({"type":"Lan","address":"a"})", "unknown variant `Lan`, expected " + kAllSpellings},
      {R"({"type":{"Wifi":null},"address":"a"})", "unknown variant `Wifi`, expected " + kAllSpellings},
      {R"({"type":{"USB":null,"LAN":null},"address":"a"})", "invalid value: map, expected map with a single key"},
      {R"({"type":{"USB":1},"address":"a"})", "invalid type: integer `1`, expected unit variant"},
      {R"({"type":null,"address":"a"})", "invalid type: null, expected string or map"},
      {R"({"type":3,"address":"a"})", "invalid type: integer `3`, expected string or map"},
      {R"({"type":"USB","address":null})", "invalid type: null, expected a string"},
      {R"({"type":"USB","address":9100})", "invalid type: integer `9100`, expected a string"},
      {R"({"type":"USB","address":"a","name":5})", "invalid type: integer `5`, expected a string"},
      {R"({"type":"USB","address":"a","paperWidth":80.0})", "invalid type: floating point `80.0`, expected u32"},
      {R"({"type":"USB","address":"a","paperWidth":8e1})", "invalid type: floating point `80.0`, expected u32"},
      {R"({"type":"USB","address":"a","paperWidth":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"type":"USB","address":"a","paperWidth":"80"})", "invalid type: string \"80\", expected u32"},
      {R"({"type":"USB","address":"a","baudRate":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"USB","address":"a","skipLogo":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"type":"USB","address":"a","forceCheck":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"type":"USB","address":"a","type":"LAN"})", "duplicate field `type`"},
      {R"({"type":"USB","address":"a","paperWidth":58,"paperWidth":80})", "duplicate field `paperWidth`"},
      {R"(["x","USB","a",null,null,null])", "invalid length 6, expected struct DesktopPrinterConfig with 7 elements"},
      {R"(["x","USB","a",null,null,null,null,null])",
       "invalid length 8, expected struct DesktopPrinterConfig with 7 elements"},
      {R"([null,null,"a",null,null,null,null])", "invalid type: null, expected string or map"},
      {R"("USB")", "invalid type: string \"USB\", expected struct DesktopPrinterConfig"},
      {R"(true)", "invalid type: boolean `true`, expected struct DesktopPrinterConfig"},
      // A bad present value is reported ahead of a missing field.
      {R"({"paperWidth":80.0})", "invalid type: floating point `80.0`, expected u32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto config = decode_printer_config_text(c.json);
    // Stops the test here if a case decodes after all, because the next line reads an error that
    // would not exist.
    ASSERT_FALSE(config.ok());
    EXPECT_EQ(config.error(), c.message);
  }
}

TEST(PrinterConfigDecoding, TextWithAnythingButWhitespaceAfterTheDocumentIsRefused) {
  for (const std::string text : {R"({"type":"USB","address":"a"} x)", R"({"type":"USB","address":"a"}{})", ""}) {
    SCOPED_TRACE(text);
    auto config = decode_printer_config_text(text);
    ASSERT_FALSE(config.ok());
    // Just this phrase is looked for, so the rest of the parser's wording may change without
    // breaking the test.
    EXPECT_NE(config.error().find("parse error"), std::string::npos) << config.error();
  }
}

TEST(PrinterConfigDecoding, ConfigNestedDeeperThanAnyRecordIsRefusedUnread) {
  // The brackets are balanced and sit under a key the decoder would skip, so depth is the one
  // reason to refuse this text. Without a limit, 100,000 levels could exhaust the stack of a
  // recursive reader.
  const std::string deep = R"({"type":"USB","address":"a","extra":)" + std::string(100'000, '[') +
                           std::string(100'000, ']') + "}";
  auto config = decode_printer_config_text(deep);
  ASSERT_FALSE(config.ok());
  EXPECT_EQ(config.error(), "nesting deeper than 128 levels");
  // The options reader has the same limit, here with the nesting at the top level.
  auto options = decode_print_options_text(std::string(100'000, '[') + std::string(100'000, ']'));
  ASSERT_FALSE(options.ok());
  EXPECT_EQ(options.error(), "nesting deeper than 128 levels");
}

TEST(PrinterConfigDecoding, ValueBuiltInCodeAcceptsSignedIntegers) {
  // A value assembled in code holds signed integers where parsed text holds unsigned ones.
  const nlohmann::json value{{"type", "LAN"}, {"address", "h"}, {"paperWidth", 58}, {"baudRate", 0}};
  // Called without a list of repeated keys, as a value built in code has none to report.
  auto config = decode_printer_config(value);
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config->paperWidth, 58u);
  // Zero is a present value: baudRate holds 0 and is not empty.
  EXPECT_EQ(config->baudRate, 0u);
}

TEST(PrintOptionsDecoding, AcceptsObjectArrayAndNothing) {
  // A null value counts as no options at all and gives the defaults, the same as an empty object.
  auto none = decode_print_options(nullptr);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->kickCashDrawer);
  EXPECT_FALSE(none->skipLogo.has_value());

  auto empty = decode_print_options_text("{}");
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->kickCashDrawer);
  EXPECT_FALSE(empty->skipLogo.has_value());

  auto object = decode_print_options_text(R"({"kickCashDrawer":true,"skipLogo":false,"other":1})");
  ASSERT_TRUE(object.ok()) << object.error();
  EXPECT_TRUE(object->kickCashDrawer);
  EXPECT_EQ(object->skipLogo, false);

  // The array positions are kickCashDrawer, then skipLogo; null in the first gives false.
  auto array = decode_print_options_text("[null,true]");
  ASSERT_TRUE(array.ok()) << array.error();
  EXPECT_FALSE(array->kickCashDrawer);
  EXPECT_EQ(array->skipLogo, true);
}

// The same message forms as for the configuration, with the struct name and element count of the
// options. Both array positions must be there, so one element is refused even though either may be
// null.
TEST(PrintOptionsDecoding, RefusesWithTheReadersMessages) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"[true]", "invalid length 1, expected struct PrintOptions with 2 elements"},
      {R"({"kickCashDrawer":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"skipLogo":true,"skipLogo":false})", "duplicate field `skipLogo`"},
      {"5", "invalid type: integer `5`, expected struct PrintOptions"},
  };
  for (const auto& [json, message] : cases) {
    SCOPED_TRACE(json);
    auto options = decode_print_options_text(json);
    ASSERT_FALSE(options.ok());
    EXPECT_EQ(options.error(), message);
  }
}

TEST(StrictJson, ReportsRepeatedKeysWithThePathOfTheirObject) {
  auto document = parse_json_document(R"({"config":{"type":"USB","type":"LAN"},"list":[1,{"k":1,"k":2,"k":3}],"a/b":{"x":0,"x":0}})");
  ASSERT_TRUE(document.ok()) << document.error();
  // Paths are JSON Pointers, and a key is listed once for each time it comes back after the first.
  EXPECT_EQ(document->repeated_in("/config"), std::vector<std::string>{"type"});
  // /list/1 is the second array element. Its `k` appears three times, so it is listed twice.
  EXPECT_EQ(document->repeated_in("/list/1"), (std::vector<std::string>{"k", "k"}));
  // A slash inside a key is written ~1 in a JSON Pointer, so this is the object under "a/b".
  EXPECT_EQ(document->repeated_in("/a~1b"), std::vector<std::string>{"x"});
  // The empty path is the top object itself. Repeats in nested objects are not counted against it.
  EXPECT_TRUE(document->repeated_in("").empty());
  // Parsed non-negative integers are stored as unsigned, unlike those of a value built in code, so
  // the decoder has to take both kinds.
  EXPECT_TRUE(document->value["list"][0].is_number_unsigned());

  // The router's use: the argument object's repeats reach the decoder.
  auto config = decode_printer_config(document->value["config"], document->repeated_in("/config"));
  ASSERT_FALSE(config.ok());
  EXPECT_EQ(config.error(), "duplicate field `type`");
}

// A plain nlohmann::json object sorts its keys and would put "error" before "success", so these
// texts hold only while the results are built in a type that keeps insertion order.
TEST(PrinterResults, KeepFieldOrderAndLeaveOutEmptyOptionals) {
  EXPECT_EQ(to_json(PrintResult{true, std::nullopt, std::nullopt}).dump(), R"({"success":true})");
  EXPECT_EQ(to_json(PrintResult{true, std::nullopt, "COM4"}).dump(), R"({"success":true,"migratedPort":"COM4"})");
  EXPECT_EQ(to_json(PrintResult{false, "boom", "COM4"}).dump(), R"({"success":false,"error":"boom","migratedPort":"COM4"})");
  EXPECT_EQ(to_json(PingResult{false, "Printer address is not configured", std::nullopt}).dump(),
            R"({"success":false,"error":"Printer address is not configured"})");
  // An empty isStandby leaves the key out, as the next line shows, so a reader can tell unknown
  // from a stated value.
  EXPECT_EQ(to_json(PingResult{true, std::nullopt, true}).dump(), R"({"success":true,"isStandby":true})");
  EXPECT_EQ(to_json(PingResult{true, std::nullopt, std::nullopt}).dump(), R"({"success":true})");
}

}  // namespace
}  // namespace tamrix::printer

// The bridge's reading of page messages, on JavaScriptCore values made here (no display).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/internal_gtk.h"

namespace harbix::platform {
namespace {

class BridgeMessageTest : public ::testing::Test {
 protected:
  // The script is evaluated in this test's JavaScriptCore context, and the resulting value goes
  // straight to read_bridge_message. The tests wrap object literals in parentheses so they parse
  // as expressions rather than blocks.
  Result<BridgeMessage> read(const std::string& script) {
    JSCValuePtr value(
        jsc_context_evaluate(m_context.get(), script.c_str(), static_cast<gssize>(script.size())));
    return read_bridge_message(value.get());
  }

  GObjectPtr<JSCContext> m_context = adopt(jsc_context_new());
};

TEST_F(BridgeMessageTest, KeepsTextsWholeAcrossANul) {
  auto m = read(
      R"(({kind: 'invoke', id: 7, cmd: 'get_data_dir\u0000junk', args: '{"a":1}\u0000x'}))");
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->kind, "invoke");
  EXPECT_EQ(m->id, 7);
  // The expected string is built with an explicit length so the NUL and everything after it stay
  // part of the command.
  EXPECT_EQ(m->cmd, std::string("get_data_dir\0junk", 17));
  EXPECT_EQ(m->args, std::string("{\"a\":1}\0x", 9));
  EXPECT_FALSE(m->bytes);

  auto kind = read(R"(({kind: 'ready\u0000', id: 'x'}))");
  ASSERT_TRUE(kind.ok());
  EXPECT_EQ(kind->kind, std::string("ready\0", 6));
  // An id that is not a number is left empty rather than failing the message.
  EXPECT_FALSE(kind->id);
  EXPECT_FALSE(kind->cmd);

  // A value that is not an object cannot be read as a message at all.
  EXPECT_FALSE(read("42").ok());
}

TEST_F(BridgeMessageTest, ReadsABytesBodyInEveryFormItArrivesIn) {
  using Bytes = std::vector<std::uint8_t>;
  struct Case {
    const char* body;
    std::optional<Bytes> bytes;  // nothing: refused as malformed
  };
  // An index-keyed object must use whole numbers from 0 to 255 under contiguous keys starting at
  // "0". Base64 text must have correct padding, a length that is a multiple of four, and no
  // whitespace or lone surrogates. Any four Base64 characters decode, even ones that happen to
  // read as a word.
  const Case cases[] = {
      {"new Uint8Array([104, 105, 0, 200])", Bytes{104, 105, 0, 200}},
      {"new Uint8Array([1, 2, 3]).buffer", Bytes{1, 2, 3}},
      {"[0, 255]", Bytes{0, 255}},
      // A Uint8Array posted to the native side arrives as an index-keyed object.
      {"({'0': 104, '1': 105, '2': 0})", Bytes{104, 105, 0}},
      {"({})", Bytes{}},
      {"({'0': 1, '2': 2})", std::nullopt},
      {"({'1': 1})", std::nullopt},
      {"({'0': 256})", std::nullopt},
      {"({'0': -1})", std::nullopt},
      {"({'0': 1.5})", std::nullopt},
      {"({'0': '1'})", std::nullopt},
      {"({'a': 1})", std::nullopt},
      {"[1, 'x']", std::nullopt},
      // The page's bridge sends Base64 text.
      {"'aGkAyA=='", Bytes{104, 105, 0, 200}},
      {"'AQID'", Bytes{1, 2, 3}},
      {"''", Bytes{}},
      {"'text'", Bytes{0xb5, 0xec, 0x6d}},
      {"'te*t'", std::nullopt},
      {"'AQI'", std::nullopt},
      {"'AQ=D'", std::nullopt},
      {"'AQI=='", std::nullopt},
      {"'AQID\\n'", std::nullopt},
      {"'\\ud800AQI'", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    // A bad body does not fail the message: reading still succeeds, malformed_bytes is set, and
    // bytes stays empty.
    auto m = read(std::string("({kind: 'invoke', id: 1, cmd: 'open_url', bytes: ") + c.body + "})");
    ASSERT_TRUE(m.ok()) << c.body;
    if (c.bytes) {
      EXPECT_FALSE(m->malformed_bytes) << c.body;
      EXPECT_EQ(m->bytes, c.bytes) << c.body;
    } else {
      EXPECT_TRUE(m->malformed_bytes) << c.body;
      EXPECT_FALSE(m->bytes) << c.body;
    }
  }

  // An argument text wins; no bytes member is no body of bytes.
  auto text = read("({kind: 'invoke', id: 1, cmd: 'c', args: '{}', bytes: [1]})");
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->args, "{}");
  EXPECT_FALSE(text->bytes);
  auto none = read("({kind: 'invoke', id: 1, cmd: 'c', bytes: undefined})");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->bytes);
  EXPECT_FALSE(none->malformed_bytes);
}

TEST_F(BridgeMessageTest, ATextThatIsNotValidUnicodeIsMarkedAndNamedWithU_FFFD) {
  struct Case {
    const char* message;
    std::string cmd;
    bool ill_formed;
  } cases[] = {
      {R"(({kind: 'invoke', id: 1, cmd: 'get_zones\ud800', args: '{}'}))", "get_zones\xEF\xBF\xBD",
       true},
      {R"(({kind: 'invoke', id: 1, cmd: 'get_\udc00zones', args: '{}'}))", "get_\xEF\xBF\xBDzones",
       true},
      {R"(({kind: 'invoke', id: 1, cmd: 'get_zones', args: '{"a":"\ud800"}'}))", "get_zones", true},
      {R"(({kind: 'invoke', id: 1, cmd: 'get_zones', args: '{"a":"\ud83d\udcc1 \u0000"}'}))",
       "get_zones", false},
      {R"(({kind: 'invoke', id: 1, cmd: '\ud83d\udcc1', args: '{}'}))", "\xF0\x9F\x93\x81", false},
  };
  for (const auto& c : cases) {
    auto m = read(c.message);
    ASSERT_TRUE(m.ok()) << c.message;
    EXPECT_EQ(m->cmd, c.cmd) << c.message;
    EXPECT_EQ(m->ill_formed, c.ill_formed) << c.message;
  }
  // A kind that is not valid Unicode is no kind.
  auto kind = read(R"(({kind: 'ready\ud800', id: 1}))");
  ASSERT_TRUE(kind.ok());
  EXPECT_EQ(kind->kind, "");
}

TEST_F(BridgeMessageTest, ABodyOverTheLimitIsRefusedBeforeItIsRead) {
  const std::string over = std::to_string(kMaxBridgeBody + 1);
  const std::string limit = std::to_string(kMaxBridgeBody);
  struct Case {
    std::string what, body;
    bool too_large;
  } cases[] = {
      {"a typed array", "new Uint8Array(" + over + ")", true},
      {"a typed array at the limit", "new Uint8Array(" + limit + ")", false},
      {"an array buffer", "new ArrayBuffer(" + over + ")", true},
      {"an array", "(() => { const a = [1]; a.length = " + over + "; return a })()", true},
      // An index-keyed object with the index one past the limit: never listed.
      {"an index-keyed object", "({'0': 1, '" + limit + "': 1})", true},
      {"Base64 text", "'A'.repeat(" + std::to_string((kMaxBridgeBody + 2) / 3 * 4 + 4) + ")", true},
  };
  // An oversized body sets too_large and leaves bytes empty without counting as malformed.
  for (const auto& c : cases) {
    auto m = read("({kind: 'invoke', id: 1, cmd: 'c', bytes: " + c.body + "})");
    ASSERT_TRUE(m.ok()) << c.what;
    EXPECT_EQ(m->too_large, c.too_large) << c.what;
    EXPECT_FALSE(m->malformed_bytes) << c.what;
    EXPECT_EQ(m->bytes.has_value(), !c.too_large) << c.what;
  }
  // The args text counts against the same limit: limit x's plus two quotes is over, while limit
  // minus two x's plus the quotes is exactly the limit and fits.
  auto text = read("({kind: 'invoke', id: 1, cmd: 'c', args: '\"' + 'x'.repeat(" + limit +
                   ") + '\"'})");
  ASSERT_TRUE(text.ok());
  EXPECT_TRUE(text->too_large);
  auto fits = read("({kind: 'invoke', id: 1, cmd: 'c', args: '\"' + 'x'.repeat(" + limit +
                   " - 2) + '\"'})");
  ASSERT_TRUE(fits.ok());
  EXPECT_FALSE(fits->too_large);
}

}  // namespace
}  // namespace harbix::platform

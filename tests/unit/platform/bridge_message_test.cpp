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
  Result<BridgeMessage> read(const std::string& script) {
    JSCValuePtr value(jsc_context_evaluate(m_context.get(), script.c_str(),
                                           static_cast<gssize>(script.size())));
    return read_bridge_message(value.get());
  }

  GObjectPtr<JSCContext> m_context = adopt(jsc_context_new());
};

TEST_F(BridgeMessageTest, KeepsTextsWholeAcrossANul) {
  auto m = read(R"(({kind: 'invoke', id: 7, cmd: 'get_data_dir\u0000junk', args: '{"a":1}\u0000x'}))");
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->kind, "invoke");
  EXPECT_EQ(m->id, 7);
  EXPECT_EQ(m->cmd, std::string("get_data_dir\0junk", 17));
  EXPECT_EQ(m->args, std::string("{\"a\":1}\0x", 9));
  EXPECT_FALSE(m->bytes);

  auto kind = read(R"(({kind: 'ready\u0000', id: 'x'}))");
  ASSERT_TRUE(kind.ok());
  EXPECT_EQ(kind->kind, std::string("ready\0", 6));
  EXPECT_FALSE(kind->id);
  EXPECT_FALSE(kind->cmd);

  EXPECT_FALSE(read("42").ok());
}

TEST_F(BridgeMessageTest, ReadsABytesBodyInEveryFormItArrivesIn) {
  using Bytes = std::vector<std::uint8_t>;
  struct Case {
    const char* body;
    std::optional<Bytes> bytes;  // nothing: refused as malformed
  };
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
      {"'text'", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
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

}  // namespace
}  // namespace harbix::platform

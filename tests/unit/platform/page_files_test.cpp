/*
 * Tests the lookup and serving of a page held as a table of Brotli-compressed files.
 * find_page_file maps a request path to a table entry, with fallbacks. serve_page pairs the
 * decompressed body with a content type that follows the file's extension in the cases shown, and
 * decompress unpacks a single entry. The Fixture compresses text at test time, and the last test
 * checks the table that the build embedded.
 */
#include "platform/page_files.h"

#include <regex>
#include <set>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <gtest/gtest.h>

namespace harbix::platform {
namespace {

// A small table built the way the embedder builds it.
class Fixture {
 public:
  // Compresses at quality 5 with the default window in text mode. The buffer is sized from the
  // encoder's worst-case bound plus slack; BrotliEncoderCompress writes the real compressed length
  // back into size, and the resize keeps only that. The uncompressed length is recorded so an
  // unpacked body can be checked against it.
  void add(std::string path, const std::string& text) {
    size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
    std::vector<std::uint8_t> out(size);
    ASSERT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                      reinterpret_cast<const uint8_t*>(text.data()), &size,
                                      out.data()));
    out.resize(size);
    m_paths.push_back(std::move(path));
    m_data.push_back(std::move(out));
    m_sizes.push_back(text.size());
  }
  // Builds the entries in insertion order from the three parallel vectors, which add always grows
  // together.
  std::vector<PageFile> table() const {
    std::vector<PageFile> t;
    for (size_t i = 0; i < m_paths.size(); ++i) t.push_back({m_paths[i], m_data[i], m_sizes[i]});
    return t;
  }

 private:
  std::vector<std::string> m_paths;
  std::vector<std::vector<std::uint8_t>> m_data;
  std::vector<size_t> m_sizes;
};

// From the cases: "/" and "" serve /index.html, and one trailing slash is dropped. A bare name is
// matched by adding .html or /index.html. Anything else, including a path differing only in case,
// falls back to /index.html as the page.
TEST(PageFiles, LookupFallsBackToIndex) {
  Fixture f;
  f.add("/index.html", "<p>index</p>");
  f.add("/about.html", "about");
  f.add("/docs/index.html", "docs");
  f.add("/assets/app.js", "js");
  const auto table = f.table();
  struct Case {
    const char* request;
    const char* served;
  };
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/app.js", "/assets/app.js"},
      {"/assets/app.js/", "/assets/app.js"},  // one trailing slash dropped
      {"/about", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/settings", "/index.html"},  // not in the table: the page
      {"/assets/missing.js", "/index.html"},
      {"/ASSETS/app.js", "/index.html"},  // exact lookup
  };
  for (const auto& c : cases) {
    const PageFile* file = find_page_file(table, c.request);
    ASSERT_NE(file, nullptr) << c.request;
    EXPECT_EQ(file->path, c.served) << c.request;
  }
}

// With no /index.html in the table there is nothing to fall back on, so an unknown path gives null
// and serve_page fails, while an exact match is still served.
TEST(PageFiles, WithoutIndexAnUnknownPathFails) {
  Fixture f;
  f.add("/assets/app.js", "js");
  const auto table = f.table();
  EXPECT_EQ(find_page_file(table, "/nothing"), nullptr);
  EXPECT_FALSE(serve_page(table, "/nothing").ok());
  EXPECT_TRUE(serve_page(table, "/assets/app.js").ok());
}

// The HTML holds non-ASCII text, so comparing the body checks that the bytes survive compression
// and decompression exactly.
TEST(PageFiles, ServesDecompressedBytesWithTheirContentType) {
  Fixture f;
  const std::string html = "<!doctype html><title>Harbix 设置</title>";
  f.add("/index.html", html);
  f.add("/assets/index-a.js", "export const i = 1");
  f.add("/assets/index-b.css", "body{margin:0}");
  const auto table = f.table();
  auto page = serve_page(table, "/");
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(page->body, html);
  EXPECT_EQ(page->content_type, "text/html");
  EXPECT_EQ(serve_page(table, "/assets/index-a.js")->content_type, "text/javascript");
  EXPECT_EQ(serve_page(table, "/assets/index-b.css")->content_type, "text/css");
}

// Five arbitrary bytes that claim to unpack to 100; decompress must report an error rather than
// return a body.
TEST(PageFiles, CorruptDataIsAnError) {
  const std::uint8_t junk[] = {1, 2, 3, 4, 5};
  const PageFile file{"/index.html", junk, 100};
  EXPECT_FALSE(decompress(file).ok());
}

// The page that the build embedded: every file unpacks to its size, index.html names the
// bundle and the style sheet as the first head style demands, and nothing carries a policy.
TEST(PageFiles, EmbeddedPageIsComplete) {
  // Every embedded entry must unpack to its recorded size. Its path is collected so the names that
  // index.html refers to can be checked against the table.
  const auto files = embedded_page_files();
  ASSERT_FALSE(files.empty());
  std::set<std::string> paths;
  for (const auto& f : files) {
    auto body = decompress(f);
    ASSERT_TRUE(body.ok()) << f.path;
    EXPECT_EQ(body->size(), f.size) << f.path;
    paths.insert(std::string(f.path));
  }
  auto index = serve_page(files, "/");
  ASSERT_TRUE(index.ok());
  const std::string& html = index->body;
  EXPECT_NE(html.find("lang=\"zh-CN\""), std::string::npos);
  EXPECT_EQ(html.find("Content-Security-Policy"), std::string::npos);
  // The transparent rule is the first style of the head, ahead of the bundle.
  const auto style = html.find("<style>");
  ASSERT_NE(style, std::string::npos);
  EXPECT_LT(style, html.find("<script"));
  EXPECT_NE(html.find(":root,html,body,#app{background:transparent!important"), std::string::npos);

  std::smatch m;
  // Each regex captures a hashed asset path from its tag in index.html, and that path must be a
  // file in the table.
  ASSERT_TRUE(std::regex_search(
      html, m,
      std::regex(R"re(<script type="module" crossorigin src="(/assets/index-[^"]+\.js)")re")));
  EXPECT_TRUE(paths.count(m[1]));
  ASSERT_TRUE(std::regex_search(
      html, m,
      std::regex(R"re(<link rel="stylesheet" crossorigin href="(/assets/index-[^"]+\.css)")re")));
  EXPECT_TRUE(paths.count(m[1]));
  // Exactly four entries, so the table holds nothing beyond the files listed in the message.
  EXPECT_EQ(paths.size(), 4u) << "index.html, the bundle, the style sheet and the process piece";
}

}  // namespace
}  // namespace harbix::platform

/*
 * Answers page requests from a table of Brotli-compressed files. find_page_file normalises the
 * request path and tries fallback candidates in turn. decompress inflates the chosen file into a
 * buffer of its recorded size. content_type_for picks a MIME type from the path's suffix, and
 * serve_page chains the three steps.
 */
#include "platform/page_files.h"

#include <algorithm>
#include <array>
#include <utility>

#include <brotli/decode.h>

namespace harbix::platform {
namespace {

// A file's path carries a leading "/" that candidates lack, so a match needs exactly one more
// character and an equal rest. That first character is not itself checked, and the first match in
// table order wins.
const PageFile* exact(std::span<const PageFile> files, std::string_view path) {
  for (const auto& f : files) {
    if (f.path.size() == path.size() + 1 && f.path.substr(1) == path) return &f;
  }
  return nullptr;
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

const PageFile* find_page_file(std::span<const PageFile> files, std::string_view request_path) {
  std::string_view path = request_path;
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) path = "index.html";

  const std::string p(path);
  // For "/docs/" the candidates are "docs", "docs.html", "docs/index.html" and then "index.html",
  // so an unmatched path falls back to the root page whenever one exists.
  for (const std::string& candidate :
       {p, p + ".html", p + "/index.html", std::string("index.html")}) {
    if (const PageFile* f = exact(files, candidate)) return f;
  }
  return nullptr;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kTypes = {{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain"},
  }};
  for (const auto& [ext, type] : kTypes) {
    if (ends_with(path, ext)) return type;
  }
  return "application/octet-stream";
}

Result<std::string> decompress(const PageFile& file) {
  // The buffer is exactly the recorded size; a decoder failure or any other decoded length is an
  // error.
  std::string out(file.size, '\0');
  size_t out_size = out.size();
  const auto rc = BrotliDecoderDecompress(file.compressed.size(), file.compressed.data(), &out_size,
                                          reinterpret_cast<uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || out_size != file.size) {
    return fail("page file " + std::string(file.path) + " cannot be decompressed");
  }
  return out;
}

Result<PageResponse> serve_page(std::span<const PageFile> files, std::string_view request_path) {
  const PageFile* f = find_page_file(files, request_path);
  if (!f) return fail("no page file answers " + std::string(request_path));
  auto body = decompress(*f);
  if (!body) return std::move(body).take_error();
  // The content type views the static table, so it outlives the response.
  return PageResponse{std::move(body).value(), content_type_for(f->path)};
}

}  // namespace harbix::platform

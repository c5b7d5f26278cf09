// The page files carried in the executable, Brotli-compressed, and how a page request is
// answered from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace harbix::platform {

struct PageFile {
  std::string_view path;  // begins with "/"
  std::span<const std::uint8_t> compressed;
  std::size_t size;  // bytes when decompressed
};

// The table the build generates from the built page (tools/embed_pages).
std::span<const PageFile> embedded_page_files();

// The file that answers a request path: one trailing "/" dropped, an empty path meaning
// index.html; then the path, PATH.html, PATH/index.html and finally index.html.
const PageFile* find_page_file(std::span<const PageFile> files, std::string_view request_path);

std::string_view content_type_for(std::string_view path);

Result<std::string> decompress(const PageFile& file);

struct PageResponse {
  std::string body;
  std::string_view content_type;
};

// Lookup, fallback and decompression together; an error when nothing answers the path.
Result<PageResponse> serve_page(std::span<const PageFile> files, std::string_view request_path);

}  // namespace harbix::platform

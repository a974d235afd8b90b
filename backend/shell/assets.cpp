/*
 * Serves the embedded page files by request path and names their MIME type. Both lookups are plain
 * linear scans, and the pointer handed out refers into the list that PageFiles() returns.
 */
#include "backend/shell/assets.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace vesk::shell {

const EmbeddedFile* FindPageFile(std::string_view request_path) {
  while (!request_path.empty() && request_path.front() == '/') request_path.remove_prefix(1);
  if (request_path.empty()) request_path = "index.html";
  // The match is exact and case-sensitive; a query string is not cut off, so "index.html?v=1"
  // finds nothing.
  for (const auto& f : PageFiles())
    if (f.path == request_path) return &f;
  return nullptr;
}

std::string_view ContentType(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".mp3", "audio/mpeg"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  // The last dot counts: "app.min.js" gives ".js".
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  // Lowered because the table is lower case: ".PNG" finds "image/png". A dot in a folder name, as
  // in "a.b/file", gives ".b/file" and falls through to the default.
  std::string ext(path.substr(dot));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [e, type] : kTypes)
    if (e == ext) return type;
  return "application/octet-stream";
}

}  // namespace vesk::shell

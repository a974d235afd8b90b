#pragma once
// The page files and the program icon, embedded at build time.
#include <cstddef>
#include <string_view>
#include <vector>

namespace vesk::shell {

// The page's Content-Security-Policy, sent with every page file by both windows.
// No inline script, nothing from elsewhere. Styles may be set inline (the
// component kit positions popups that way); speech arrives as data addresses.
inline constexpr char kContentSecurityPolicy[] =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; font-src 'self' data:; media-src 'self' data: blob:; "
    "connect-src 'self' data: blob:; object-src 'none'; frame-src 'none'; "
    "base-uri 'none'; form-action 'none'";

struct EmbeddedFile {
  std::string_view path;  // relative to the page root, "/"-separated: "index.html"
  std::string_view data;  // as stored: gzip-compressed when gzip is set
  bool gzip = false;
  std::size_t size = 0;   // of the file itself
};

// Generated: every page file, and the program's icon as PNG.
const std::vector<EmbeddedFile>& PageFiles();
std::string_view AppIconPng();

// The file for a request path ("/", "/index.html", "/assets/x.js"); null when
// there is none. "/" and "" mean the entry page.
const EmbeddedFile* FindPageFile(std::string_view request_path);

// The MIME type by file name extension.
std::string_view ContentType(std::string_view path);

}  // namespace vesk::shell

#pragma once
// The page files and the program icon, embedded at build time.
#include <string_view>
#include <vector>

namespace vesk::shell {

struct EmbeddedFile {
  std::string_view path;  // relative to the page root, "/"-separated: "index.html"
  std::string_view data;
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

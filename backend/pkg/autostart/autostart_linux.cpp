// Start at login on Linux: an XDG autostart entry in the user's configuration folder.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string_view>

#include "backend/pkg/autostart/autostart.h"
#include "backend/pkg/ospath/ospath.h"

namespace vesk::autostart {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFileName = "vesk-translator.desktop";

fs::path EntryPath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  fs::path base;
  if (config && *config) {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    base = fs::path(home ? home : "") / ".config";
  }
  return base / "autostart" / kFileName;
}

// One Exec argument: quoted when it holds a reserved character, with the
// quoting escapes, then the escapes of a desktop-entry string value.
std::string ExecArgument(const std::string& arg) {
  const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string out;
  if (arg.find_first_of(reserved) == std::string::npos) {
    out = arg;
  } else {
    out = "\"";
    for (char c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  std::string value;
  for (char c : out) {
    if (c == '\\')
      value += "\\\\";
    else if (c == '%')
      value += "%%";
    else if (c == '\n')
      value += "\\n";
    else if (c == '\t')
      value += "\\t";
    else
      value += c;
  }
  return value;
}

class XdgAutostart final : public Autostart {
 public:
  bool Enabled() override {
    auto text = ospath::ReadFile(EntryPath().string(), 1 << 20);
    if (!text) return false;
    std::istringstream in(text.value);
    std::string line;
    bool inEntry = false;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty() && line.front() == '[') {
        inEntry = line == "[Desktop Entry]";
        continue;
      }
      if (!inEntry) continue;
      // The user (or a settings tool) may switch the entry off without removing it.
      if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
    }
    return true;
  }

  Error Set(bool on, const std::string& program) override {
    fs::path path = EntryPath();
    std::error_code ec;
    if (!on) {
      fs::remove(path, ec);
      if (ec) return Error("remove " + path.string() + ": " + ec.message());
      return Error();
    }
    if (program.empty())
      return Error("找不到程序文件（它可能已被升级或删除），请重新启动程序后再开启开机自启动");
    fs::create_directories(path.parent_path(), ec);
    if (ec) return Error("create " + path.parent_path().string() + ": " + ec.message());
    std::string entry =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Vesk翻译\n"
        "Comment=Start Vesk翻译 at login\n"
        "Exec=" +
        ExecArgument(program) +
        // A login start may stay in the tray (the settings' "startHidden").
        " --hidden\n"
        "Icon=vesk-translator\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    return ospath::WriteFileAtomic(path.string(), entry);
  }

  std::string ProgramFile() override {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : InstalledPath(self.string());
  }
};

}  // namespace

std::unique_ptr<Autostart> NewNative() { return std::make_unique<XdgAutostart>(); }

std::string InstalledPath(const std::string& exe) {
  static constexpr std::string_view kDeleted = " (deleted)";
  std::string path = exe;
  std::error_code ec;
  // Replaced since it started (an upgrade): the new file at the same path is the
  // program; with nothing there, there is nothing to start.
  if (path.ends_with(kDeleted) && !fs::is_regular_file(path, ec))
    path.resize(path.size() - kDeleted.size());
  if (path.empty() || !fs::is_regular_file(path, ec)) return "";
  // The package's program lives in <prefix>/lib/vesk-translator/, its launcher in
  // <prefix>/bin/: the name the package keeps across versions.
  const fs::path file(path);
  const fs::path lib = file.parent_path();
  if (lib.filename() == "vesk-translator" && lib.parent_path().filename() == "lib") {
    const fs::path bin = lib.parent_path().parent_path() / "bin" / file.filename();
    if (fs::equivalent(bin, file, ec) && !ec) return bin.string();
  }
  return path;
}

}  // namespace vesk::autostart

// Windows: the current user's Internet Settings in the registry.
#include <windows.h>

#include <mutex>
#include <optional>
#include <string>

#include "backend/pkg/proxy/proxy.h"

namespace vesk::proxy {
namespace {

constexpr const wchar_t* kKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

std::string SystemMessage(LONG code) {
  char* buf = nullptr;
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text and store its address in
  // buf, hence the cast of &buf and the LocalFree below. A code without a text returns 0 and
  // becomes "error " plus the number.
  DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&buf), 0, nullptr);
  std::string text = n ? std::string(buf, n) : "error " + std::to_string(code);
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text;
}

std::string Utf8(const std::wstring& w) {
  if (w.empty()) return {};
  // The first call only measures. The length is passed explicitly, so neither count includes a
  // terminating NUL and out has exactly n bytes.
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

// "http://" + the server text must form a usable address: a host, and a numeric
// port when one is given.
Error CheckAddress(const std::string& server) {
  if (server.empty()) return Error("parse \"http://\": empty host");
  for (unsigned char c : server)
    if (c <= 0x20 || c == 0x7f)
      return Error("parse \"http://" + server + "\": invalid character in host");
  auto colon = server.rfind(':');
  if (colon != std::string::npos && server.find(']') == std::string::npos) {
    std::string port = server.substr(colon + 1);
    for (char c : port)
      if (c < '0' || c > '9')
        return Error("parse \"http://" + server + "\": invalid port \":" + port + "\" after host");
  }
  return Error();
}

// Every request asks; the key is read again only after it has changed (a
// notification on the open key sets the event), not three registry calls a time.
class RegistryProxy : public SystemProxy {
 public:
  Result<Setting> Read() override {
    std::lock_guard lock(mu_);
    // A zero timeout only polls the event. Without a working watch last_ stays empty, so each call
    // then reads the registry.
    if (last_ && WaitForSingleObject(changed_, 0) == WAIT_TIMEOUT) return *last_;
    last_.reset();
    HKEY key;
    LONG rc = RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_QUERY_VALUE | KEY_NOTIFY, &key);
    if (rc != ERROR_SUCCESS) return Error(SystemMessage(rc));
    if (watched_) RegCloseKey(watched_);
    watched_ = key;
    // Closing the old key signals its pending notification, so the reset must follow the close. It
    // must also precede the new watch, and the watch must precede the read: a change made during
    // the read then sets the event and the next call reads again.
    ResetEvent(changed_);
    // Not tied to this thread: a worker that ends must not end the watch.
    const bool watching =
        changed_ && RegNotifyChangeKeyValue(key, FALSE,
                                            REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_NAME |
                                                REG_NOTIFY_THREAD_AGNOSTIC,
                                            changed_, TRUE) == ERROR_SUCCESS;
    Result<Setting> result = ReadValues(key);
    // Errors from ReadValues are kept too, until the key changes.
    if (watching) last_ = result;
    return result;
  }

 private:
  static Result<Setting> ReadValues(HKEY key) {
    DWORD type = 0, size = 0;
    LONG rc = RegQueryValueExW(key, L"ProxyServer", nullptr, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS) return Error(SystemMessage(rc));
    if (type != REG_SZ && type != REG_EXPAND_SZ) return Error("unexpected key value type");
    // size is in bytes and a registry string may lack its terminator, so one more character is
    // reserved: 10 bytes give 5 + 1 characters. wcsnlen then cuts at the first NUL.
    std::wstring server(size / sizeof(wchar_t) + 1, L'\0');
    rc = RegQueryValueExW(key, L"ProxyServer", nullptr, &type,
                          reinterpret_cast<BYTE*>(server.data()), &size);
    if (rc != ERROR_SUCCESS) return Error(SystemMessage(rc));
    server.resize(wcsnlen(server.c_str(), server.size()));

    DWORD enable = 0, esize = sizeof enable;
    rc = RegQueryValueExW(key, L"ProxyEnable", nullptr, &type, reinterpret_cast<BYTE*>(&enable),
                          &esize);
    if (rc != ERROR_SUCCESS) return Error(SystemMessage(rc));
    if (type != REG_DWORD && type != REG_QWORD) return Error("unexpected key value type");

    Setting s;
    std::string text = Utf8(server);
    s.address = "http://" + text;
    s.enabled = enable == 1;
    // The setting travels with the outcome of the check, so a bad address still comes with its
    // enabled flag.
    return Result<Setting>(s, CheckAddress(text));
  }

  std::mutex mu_;
  // Manual reset: polling in Read does not consume the signal.
  HANDLE changed_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HKEY watched_ = nullptr;
  std::optional<Result<Setting>> last_;
};

}  // namespace

std::unique_ptr<SystemProxy> NewNative() { return std::make_unique<RegistryProxy>(); }

}  // namespace vesk::proxy

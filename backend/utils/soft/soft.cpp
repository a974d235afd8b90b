#include "backend/utils/soft/soft.h"

#include <mutex>

namespace vesk::soft {

std::string Normalize(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == ' ' || c == '-') continue;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  constexpr std::string_view kExe = ".exe";
  if (out.size() > kExe.size() && out.ends_with(kExe)) out.resize(out.size() - kExe.size());
  return out;
}

bool AppName::Is(std::string_view entry) const {
  const std::string want = Normalize(entry);
  if (want.empty()) return false;
  return (!name.empty() && Normalize(name) == want) ||
         (!displayName.empty() && Normalize(displayName) == want);
}

namespace {

class Locked final : public Source {
 public:
  AppName Describe(std::uint64_t window) override {
    std::lock_guard lock(mu_);
    return inner_->Describe(window);
  }

 private:
  std::mutex mu_;
  std::unique_ptr<Source> inner_ = NewSource();
};

}  // namespace

Source& Native() {
  static Locked source;
  return source;
}

std::string GetNameWithHwnd(std::uint64_t window) { return Native().Describe(window).name; }

}  // namespace vesk::soft

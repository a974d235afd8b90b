#include "backend/utils/soft/soft.h"

#include "backend/common/native.h"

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

// The platform's connection serves one query at a time.
class Locked final : public Source {
 public:
  AppName Describe(std::uint64_t window) override { return inner_.Call(&Source::Describe, window); }

 private:
  native::Serialised<Source> inner_{NewNative()};
};

std::unique_ptr<Source> NewLocked() { return std::make_unique<Locked>(); }

}  // namespace

Source& Native() { return native::Shared<Source>(NewLocked); }

std::string GetNameWithHwnd(std::uint64_t window) { return Native().Describe(window).name; }

}  // namespace vesk::soft

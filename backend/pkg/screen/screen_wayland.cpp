#include "backend/pkg/screen/screen_wayland.h"

#include <chrono>

#include "backend/common/log.h"
#include "backend/pkg/wayland/portal.h"

namespace vesk::screen {
namespace {

constexpr const char* kIface = "org.freedesktop.portal.Screenshot";
// The user picks the region in the desktop's own tool, in their own time.
constexpr std::chrono::minutes kPickWait{2};

}  // namespace

Result<std::optional<Shot>> SelectRegionThroughPortal(std::stop_token /*stop*/,
                                                      const std::function<void()>& shown) {
  GDBusConnection* bus = portal::Bus();
  if (portal::Version(bus, kIface) == 0)
    return Error(
        "截图失败：此 Wayland 桌面没有提供截图接口（桌面门户的 Screenshot），程序无法自行截屏。"
        "请安装与桌面相配的 xdg-desktop-portal 后端后重试");
  if (shown) shown();
  auto ask = [bus](bool interactive) {
    return portal::Request(
        bus, kIface, "Screenshot",
        [interactive](const std::string& token) {
          GVariantBuilder options;
          g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
          g_variant_builder_add(&options, "{sv}", "handle_token",
                                g_variant_new_string(token.c_str()));
          // Where the desktop offers it, the user draws the region in its own tool.
          g_variant_builder_add(&options, "{sv}", "interactive",
                                g_variant_new_boolean(interactive));
          return g_variant_new("(sa{sv})", "", &options);
        },
        kPickWait);
  };
  auto answer = ask(true);
  if (!answer && answer.err.kind() == Error::Kind::kAccess) {
    // A desktop without a region picker (a wlroots portal without its picker tool
    // installed) refuses the interactive kind but takes the whole screen.
    log::Line("screenshot: the desktop has no region picker, taking the whole screen");
    answer = ask(false);
  }
  if (!answer) {
    if (answer.err.kind() == Error::Kind::kNotFound) return std::optional<Shot>();
    return Error("截图失败：" + answer.err.message());
  }
  const gchar* uri = nullptr;
  if (!g_variant_lookup(answer.value.get(), "uri", "&s", &uri) || !uri)
    return Error("截图失败：桌面没有交回截图");
  gchar* path = g_filename_from_uri(uri, nullptr, nullptr);
  if (!path) return Error("截图失败：桌面交回的截图不是本地文件");
  Result<ocr::Image> image = ocr::ReadImageFile(path);
  log::Line("screenshot: from the desktop", path);
  g_free(path);
  if (!image) return Error("截图失败：" + image.err.message());
  Rect all{0, 0, image.value.width, image.value.height};
  return std::optional<Shot>(Shot{all, std::move(image.value)});
}

}  // namespace vesk::screen

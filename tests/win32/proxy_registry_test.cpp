#include <gtest/gtest.h>
#include <windows.h>

#include <thread>

#include "backend/pkg/proxy/proxy.h"

namespace {

const wchar_t* kKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

void SetValues(const wchar_t* server, DWORD* enable) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  if (server) {
    RegSetValueExW(key, L"ProxyServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(server),
                   static_cast<DWORD>((wcslen(server) + 1) * sizeof(wchar_t)));
  } else {
    RegDeleteValueW(key, L"ProxyServer");
  }
  if (enable)
    RegSetValueExW(key, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(enable), 4);
  RegCloseKey(key);
}

}  // namespace

TEST(RegistryProxy, ValuesDecideAddressAndUse) {
  DWORD on = 1, off = 0;
  SetValues(L"127.0.0.1:8899", &on);
  auto r = vesk::proxy::GetProxy();
  ASSERT_TRUE(r) << r.err.message();
  EXPECT_EQ(r.value.address, "http://127.0.0.1:8899");
  EXPECT_TRUE(r.value.enabled);
  EXPECT_EQ(vesk::proxy::Proxy().value_or(""), "http://127.0.0.1:8899");

  SetValues(L"127.0.0.1:8899", &off);
  EXPECT_FALSE(vesk::proxy::Proxy().has_value());  // switched off: direct

  SetValues(L"127.0.0.1:bad", &on);
  EXPECT_FALSE(vesk::proxy::GetProxy());
  EXPECT_FALSE(vesk::proxy::Proxy().has_value());

  SetValues(nullptr, &on);  // no server: direct whatever ProxyEnable says
  EXPECT_FALSE(vesk::proxy::GetProxy());
  EXPECT_FALSE(vesk::proxy::Proxy().has_value());
}

// The setting is read once and kept until the key changes: a change made after a
// reading thread has ended is still seen, and so is a removed value.
TEST(RegistryProxy, AChangeIsSeenAfterTheReadingThreadEnded) {
  DWORD on = 1;
  SetValues(L"127.0.0.1:8801", &on);
  std::thread([] { EXPECT_EQ(vesk::proxy::Proxy().value_or(""), "http://127.0.0.1:8801"); }).join();
  EXPECT_EQ(vesk::proxy::Proxy().value_or(""), "http://127.0.0.1:8801");
  SetValues(L"127.0.0.1:8802", &on);
  EXPECT_EQ(vesk::proxy::Proxy().value_or(""), "http://127.0.0.1:8802");
  SetValues(nullptr, &on);
  EXPECT_FALSE(vesk::proxy::Proxy().has_value());
}

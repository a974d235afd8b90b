#include <gtest/gtest.h>

#include "backend/pkg/secret/secret.h"

TEST(Dpapi, RoundTripAndTamper) {
  auto& p = vesk::secret::Platform();
  auto sealed = p.Protect("app-key 密钥");
  ASSERT_TRUE(sealed) << sealed.err.message();
  EXPECT_TRUE(vesk::secret::IsSealed(sealed.value));
  EXPECT_EQ(sealed.value.find("app-key"), std::string::npos);
  auto plain = p.Unprotect(sealed.value);
  ASSERT_TRUE(plain) << plain.err.message();
  EXPECT_EQ(plain.value, "app-key 密钥");

  std::string tampered = sealed.value;
  char& c = tampered[tampered.size() - 10];
  c = c == 'A' ? 'B' : 'A';
  EXPECT_FALSE(p.Unprotect(tampered));
  EXPECT_FALSE(p.Unprotect("vesk-sealed:%%%"));
}

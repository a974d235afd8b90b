/*
 * Seals a value under a name through the native secret provider, opens it again under that name,
 * and expects failure when the name differs or the sealed text was altered.
 */
#include <gtest/gtest.h>

#include "backend/pkg/secret/secret.h"

TEST(Dpapi, RoundTripAndTamper) {
  auto& p = vesk::secret::Native();
  auto sealed = p.Protect("app-key 密钥", "vesk.key");
  ASSERT_TRUE(sealed) << sealed.err.message();
  EXPECT_TRUE(vesk::secret::IsSealed(sealed.value));
  EXPECT_EQ(sealed.value.find("app-key"), std::string::npos);
  auto plain = p.Unprotect(sealed.value, "vesk.key");
  ASSERT_TRUE(plain) << plain.err.message();
  EXPECT_EQ(plain.value, "app-key 密钥");
  // Bound to its place: the same value in another engine's field does not open.
  EXPECT_FALSE(p.Unprotect(sealed.value, "deepl.key"));
  EXPECT_FALSE(p.Unprotect(sealed.value, "vesk.id"));

  std::string tampered = sealed.value;
  char& c = tampered[tampered.size() - 10];
  // Picks whichever of A and B differs from the present character, so the text is sure to change.
  c = c == 'A' ? 'B' : 'A';
  EXPECT_FALSE(p.Unprotect(tampered, "vesk.key"));
  EXPECT_FALSE(p.Unprotect("vesk-sealed:%%%", "vesk.key"));
}

// Known answers for the digests and Base64, and the random source; the Windows
// suite runs this same file against BCrypt.
#include "backend/crypto/crypto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace vesk::crypto {
namespace {

// Each digest function returns raw bytes, and Hex turns them into the lowercase text that the
// table holds.
TEST(Crypto, DigestsMatchKnownAnswers) {
  struct Case {
    const char* name;
    std::string (*fn)(std::string_view);
    // Held as std::string because "a\0b" has a zero byte inside; a const char* would end the input
    // after "a".
    std::string input;
    const char* hex;
  };
  const Case cases[] = {
      {"md5 empty", Md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {"md5 text", Md5, "The quick brown fox jumps over the lazy dog",
       "9e107d9d372bb6826bd81d3542a419d6"},
      {"md5 utf-8", Md5, "翻译 hello", "0114d9013988d19c8fec654258c642b2"},
      {"sha256 empty", Sha256, "",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"sha256 abc", Sha256, "abc",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"sha256 nul bytes", Sha256, std::string("a\0b", 3),
       "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
  };
  for (const Case& c : cases) EXPECT_EQ(Hex(c.fn(c.input)), c.hex) << c.name;
}

TEST(Crypto, HmacSha256MatchesRfc4231) {
  EXPECT_EQ(Hex(HmacSha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // A key longer than the block is hashed first.
  EXPECT_EQ(Hex(HmacSha256(std::string(131, '\xaa'),
                           "Test Using Larger Than Block-Size Key - Hash Key First")),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(Crypto, StreamedSha256EqualsOneShotOverUnevenPieces) {
  const std::string million(1000000, 'a');
  Sha256Stream stream;
  std::size_t at = 0;
  // The pieces grow as 1, 4, 13, 40, 121 and so on. The first four add up to 58 bytes, so the
  // fifth starts inside a 64-byte SHA-256 block and runs across its end.
  for (std::size_t piece = 1; at < million.size(); piece = piece * 3 + 1) {
    // Trims the last piece to what is left, so that exactly a million bytes are hashed: after
    // 398574 bytes the next piece would be 797161, but only 601426 remain.
    const std::size_t n = std::min(piece, million.size() - at);
    stream.Update(million.data() + at, n);
    at += n;
  }
  EXPECT_EQ(Hex(stream.Final()),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Crypto, Base64RoundTripsAndRejectsMalformedText) {
  const std::pair<std::string, std::string> known[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\x00", 3), "//4A"},
  };
  for (const auto& [plain, text] : known) {
    EXPECT_EQ(Base64Encode(plain), text);
    EXPECT_EQ(Base64Decode(text), plain) << text;
  }
  // Line breaks, spaces and tabs are skipped, both between groups and at the end.
  EXPECT_EQ(Base64Decode("Zm9v\r\nYmFy \t"), "foobar");
  // In order: an incomplete group, data after padding, a character outside the alphabet, padding
  // alone, data after a padded group, and a stray character after a whole group.
  for (const char* bad : {"Zm9", "Zm=v", "Z*==", "====", "Zg==Zg==", "Zm9v!"})
    EXPECT_EQ(Base64Decode(bad), std::nullopt) << bad;
}

TEST(Crypto, RandomBytesHaveTheAskedLengthAndDiffer) {
  Result<std::string> a = RandomBytes(32);
  Result<std::string> b = RandomBytes(32);
  ASSERT_TRUE(a) << a.err.message();
  ASSERT_TRUE(b) << b.err.message();
  EXPECT_EQ(a.value.size(), 32u);
  // Two equal results of 32 random bytes would be a 1 in 2^256 chance, so equality means the
  // source repeats itself.
  EXPECT_NE(a.value, b.value);
  EXPECT_TRUE(RandomBytes(0).value.empty());
}

}  // namespace
}  // namespace vesk::crypto

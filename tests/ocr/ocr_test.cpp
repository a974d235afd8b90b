#include "backend/pkg/ocr/ocr.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "ocr/support/render.h"

namespace fs = std::filesystem;
using vesk::ocr::Image;
using vesk::ocr::Recognizer;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "vesk-ocr-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

// The distance allowed: a tenth of the expected text, at least two.
int Allowed(const std::string& want) {
  return std::max(2, vesk::test::EditDistance(want, "") / 10);
}

}  // namespace

TEST(JoinLines, Table) {
  struct {
    const char* raw;
    const char* want;
  } cases[] = {
      {"", ""},
      {"\n\n \n", ""},
      {"hello\n", "hello"},
      {"The quick brown\nfox jumps\n", "The quick brown fox jumps"},
      {"  spaced   out  \n  words \n", "spaced out words"},
      {"今天天气\n很好\n", "今天天气很好"},
      {"今 天 天 气\n", "今天天气"},         // blanks between Chinese characters dropped
      {"使用 API 接口\n", "使用 API 接口"},  // blanks beside Latin words kept
      {"我们使用\nAPI\n", "我们使用API"},    // Chinese on either side: no blank
      {"结束。\nNext line\n", "结束。Next line"},
      {"first para\nstill first\n\nsecond para\n", "first para still first\nsecond para"},
      {"一段\n\n\n\n二段\n", "一段\n二段"},
      {"windows\r\nline\r\n\f", "windows line"},
      {"カタカナ\nです\n", "カタカナです"},
      {"Привет\nмир\n", "Привет мир"},
  };
  for (const auto& c : cases) EXPECT_EQ(vesk::ocr::JoinLines(c.raw), c.want) << c.raw;
}

TEST(Packs, LanguagesAndPackages) {
  struct {
    const char* src;
    const char* packs;
  } cases[] = {{"auto", "chi_sim+eng"}, {"", "chi_sim+eng"},        {"zh", "chi_sim+eng"},
               {"en", "eng"},           {"zh-Hant", "chi_tra+eng"}, {"ja", "jpn+eng"},
               {"de", "deu"},           {"xx", "chi_sim+eng"}};
  for (const auto& c : cases) EXPECT_EQ(vesk::ocr::PackLanguages(c.src), c.packs) << c.src;
  EXPECT_EQ(vesk::ocr::PackPackage("chi_sim"), "tesseract-ocr-chi-sim");
  EXPECT_EQ(vesk::ocr::PackPackage("eng"), "tesseract-ocr-eng");
}

// Screen-sized text (11 pt is about 15 pixels), read with the settings' "auto".
TEST(Recognition, RenderedLinesWithinEditDistance) {
  struct {
    const char* text;
    const char* want;
    const char* font;
    const char* lang;
    bool dark;
  } cases[] = {
      {"The quick brown fox jumps over the lazy dog.\nPack my box with five dozen jugs.",
       "The quick brown fox jumps over the lazy dog. Pack my box with five dozen jugs.",
       "Noto Sans CJK SC 11", "auto", false},
      {"Screenshots of videos and games\nhold text nobody can select.",
       "Screenshots of videos and games hold text nobody can select.", "Noto Sans CJK SC 10", "en",
       true},
      {"今天天气很好，我们一起去公园散步。\n图片里的文字也能翻译。",
       "今天天气很好，我们一起去公园散步。图片里的文字也能翻译。", "Noto Sans CJK SC 12", "auto",
       false},
      {"First paragraph here.\n\nSecond paragraph there.",
       "First paragraph here.\nSecond paragraph there.", "Noto Sans CJK SC 12", "en", false},
  };
  // A recogniser of its own: the count below does not depend on what ran before.
  Recognizer engine;
  for (const auto& c : cases) {
    auto got = engine.Recognize(vesk::test::RenderText(c.text, c.font, c.dark), c.lang);
    ASSERT_TRUE(got) << got.err.message();
    EXPECT_LE(vesk::test::EditDistance(got.value, c.want), Allowed(c.want))
        << "got: " << got.value << "\nwant: " << c.want;
  }
  // One load per language set; the repeated sets were reused.
  EXPECT_EQ(engine.Loads(), 2);
}

TEST(Recognition, NoTextAndEmptyImage) {
  Image blank;
  blank.width = 300;
  blank.height = 80;
  blank.rgba.assign(300 * 80 * 4, 255);
  auto got = vesk::ocr::Shared().Recognize(blank, "auto");
  EXPECT_FALSE(got);
  EXPECT_EQ(got.err.message(), "未识别到文字");

  got = vesk::ocr::Shared().Recognize(Image{}, "auto");
  EXPECT_EQ(got.err.message(), "未识别到文字");
}

TEST(Recognition, MissingPackNamesTheDebianPackage) {
  TempDir dir;
  fs::create_symlink("/usr/share/tesseract-ocr/5/tessdata/eng.traineddata",
                     dir.path / "eng.traineddata");
  Recognizer engine(dir.path.string());
  const Image image = vesk::test::RenderText("Only English here", "Noto Sans CJK SC 12");

  auto got = engine.Recognize(image, "auto");
  ASSERT_FALSE(got);
  EXPECT_NE(got.err.message().find("tesseract-ocr-chi-sim"), std::string::npos)
      << got.err.message();
  EXPECT_EQ(engine.Loads(), 0);

  got = engine.Recognize(image, "en");
  ASSERT_TRUE(got) << got.err.message();
  EXPECT_LE(vesk::test::EditDistance(got.value, "Only English here"), 2) << got.value;
}

TEST(ImageFile, PngAndJpegReadLikeTheImage) {
  TempDir dir;
  const Image image = vesk::test::RenderText("Read from a file", "Noto Sans CJK SC 14");
  for (const char* name : {"text.png", "text.jpg"}) {
    const std::string path = (dir.path / name).string();
    vesk::test::WriteImage(image, path);
    auto read = vesk::ocr::ReadImageFile(path);
    ASSERT_TRUE(read) << read.err.message();
    EXPECT_EQ(read.value.width, image.width);
    EXPECT_EQ(read.value.height, image.height);
    auto got = vesk::ocr::Shared().Recognize(read.value, "en");
    ASSERT_TRUE(got) << got.err.message();
    EXPECT_LE(vesk::test::EditDistance(got.value, "Read from a file"), 2) << got.value;
  }
}

TEST(ImageFile, MissingAndUnsupportedFilesAreErrors) {
  TempDir dir;
  auto got = vesk::ocr::ReadImageFile((dir.path / "absent.png").string());
  EXPECT_FALSE(got);
  EXPECT_NE(got.err.message().find("absent.png"), std::string::npos);

  const fs::path text = dir.path / "notes.png";
  std::ofstream(text) << "not an image at all";
  got = vesk::ocr::ReadImageFile(text.string());
  EXPECT_FALSE(got);
  EXPECT_NE(got.err.message().find("PNG"), std::string::npos) << got.err.message();
}

namespace {

// A PNG of signature and header only, declaring width × height pixels: a few dozen
// bytes that would decode into gigabytes.
std::string PngDeclaring(std::uint32_t width, std::uint32_t height) {
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  auto crc = [](const std::string& bytes) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
      c ^= b;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(crc(type + data));
  };
  const std::string ihdr = be32(width) + be32(height) + std::string("\x08\x02\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IEND", "");
}

}  // namespace

TEST(ImageFile, APictureOverThePixelLimitIsRefusedBeforeDecoding) {
  TempDir dir;
  const fs::path bomb = dir.path / "bomb.png";
  std::ofstream(bomb, std::ios::binary) << PngDeclaring(23000, 23000);
  auto got = vesk::ocr::ReadImageFile(bomb.string());
  ASSERT_FALSE(got);
  EXPECT_NE(got.err.message().find("图片太大（23000×23000 像素）"), std::string::npos)
      << got.err.message();
}

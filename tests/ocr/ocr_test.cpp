/*
 * Tests text recognition in layers: joining raw lines into paragraphs, choosing language packs,
 * recognising pictures and reading image files. The first two are plain tables that need no
 * engine; the others draw text with RenderText, pass it to a Recognizer and accept a small edit
 * distance. A Recognizer loads the data of a language set once and counts its loads, so tests that
 * check the count create their own while others use the shared one. The last test keeps stored
 * fixture pictures in step with what is drawn.
 */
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

// A fresh directory for one test, deleted with its contents at the end of the scope. Links inside
// are removed without touching what they point to.
struct TempDir {
  fs::path path;
  TempDir() {
    // Not const, because mkdtemp writes the chosen name over the X's in this buffer.
    std::string tmpl = (fs::temp_directory_path() / "vesk-ocr-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

}  // namespace

// A single line break becomes a blank, or nothing when a Chinese or Japanese character stands on
// either side: "我们使用" and "API" join directly, "quick brown" and "fox" with a blank. One or more
// blank lines separate paragraphs and shrink to one "\n". Runs of blanks collapse, and those at
// the edges go.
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

// "auto", an empty code and an unknown one all fall back to chi_sim+eng. Package names take
// hyphens where pack names have underscores.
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

TEST(Recognition, RenderedLinesWithinEditDistance) {
  // A recogniser of its own: the count below does not depend on what ran before.
  Recognizer engine;
  for (const auto& c : vesk::test::kRecognitionCases) {
    auto got = engine.Recognize(vesk::test::RenderText(c.text, c.font, c.dark), c.lang);
    ASSERT_TRUE(got) << got.err.message();
    // Recognition is not exact, so the result may differ by as many edits as Allowed grants for
    // the expected text.
    EXPECT_LE(vesk::test::EditDistance(got.value, c.want), vesk::test::Allowed(c.want))
        << "got: " << got.value << "\nwant: " << c.want;
  }
  // One load per language set; the repeated sets were reused.
  EXPECT_EQ(engine.Loads(), 2);
}

TEST(Recognition, NoTextAndEmptyImage) {
  Image blank;
  blank.width = 300;
  blank.height = 80;
  // Four bytes per pixel, all 255: an opaque white picture of 96000 bytes.
  blank.rgba.assign(300 * 80 * 4, 255);
  auto got = vesk::ocr::Shared().Recognize(blank, "auto");
  EXPECT_FALSE(got);
  EXPECT_EQ(got.err.message(), "未识别到文字");

  // A picture of no size at all gives the same message as a blank one.
  got = vesk::ocr::Shared().Recognize(Image{}, "auto");
  EXPECT_EQ(got.err.message(), "未识别到文字");
}

TEST(Recognition, MissingPackNamesTheDebianPackage) {
  TempDir dir;
  // Only English is available here, so "auto", which needs chi_sim and eng together, must fail for
  // want of chi_sim.
  fs::create_symlink("/usr/share/tesseract-ocr/5/tessdata/eng.traineddata",
                     dir.path / "eng.traineddata");
  Recognizer engine(dir.path.string());
  const Image image = vesk::test::RenderText("Only English here", "Noto Sans CJK SC 12");

  auto got = engine.Recognize(image, "auto");
  ASSERT_FALSE(got);
  EXPECT_NE(got.err.message().find("tesseract-ocr-chi-sim"), std::string::npos)
      << got.err.message();
  // A failed load is not counted.
  EXPECT_EQ(engine.Loads(), 0);

  // The same recogniser is used again: a missing pack must not spoil it for a set that is
  // complete.
  got = engine.Recognize(image, "en");
  ASSERT_TRUE(got) << got.err.message();
  EXPECT_LE(vesk::test::EditDistance(got.value, "Only English here"), 2) << got.value;
}

TEST(ImageFile, PngAndJpegReadLikeTheImage) {
  TempDir dir;
  const Image image = vesk::test::RenderText("Read from a file", "Noto Sans CJK SC 14");
  // The file name is all that tells WriteImage which format to write.
  for (const char* name : {"text.png", "text.jpg"}) {
    const std::string path = (dir.path / name).string();
    vesk::test::WriteImage(image, path);
    auto read = vesk::ocr::ReadImageFile(path);
    ASSERT_TRUE(read) << read.err.message();
    // Size is compared but pixels are not, because JPEG loses detail; recognising the text within
    // two edits stands in for that.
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
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // read. The .png name must not be enough to pass it off as a picture.
  std::ofstream(text) << "not an image at all";
  got = vesk::ocr::ReadImageFile(text.string());
  EXPECT_FALSE(got);
  EXPECT_NE(got.err.message().find("PNG"), std::string::npos) << got.err.message();
}

TEST(ImageFile, APictureOverThePixelLimitIsRefusedBeforeDecoding) {
  TempDir dir;
  const fs::path bomb = dir.path / "bomb.png";
  // 23000 × 23000 is 529 million pixels, more than 2 GB at four bytes each, so the refusal has to
  // come from the declared size.
  std::ofstream(bomb, std::ios::binary) << vesk::test::PngDeclaring(23000, 23000);
  auto got = vesk::ocr::ReadImageFile(bomb.string());
  ASSERT_FALSE(got);
  EXPECT_NE(got.err.message().find("图片太大（23000×23000 像素）"), std::string::npos)
      << got.err.message();
}

// The Windows build reads the same cases from PNG files (and the first as JPEG);
// they must stay the pixels this machine renders. VESK_UPDATE_FIXTURES=1 writes them anew.
TEST(Fixtures, KeptImagesAreTheRenderedCases) {
  const fs::path dir = fs::path(VESK_SOURCE_DIR_LITERAL) / "tests/ocr/fixtures";
  const char* update = std::getenv("VESK_UPDATE_FIXTURES");
  for (const auto& c : vesk::test::kRecognitionCases) {
    const Image rendered = vesk::test::RenderText(c.text, c.font, c.dark);
    const std::string path = (dir / c.fixture).string();
    // Writing comes before the read below, so an update run also checks that the new files read
    // back as the same pixels.
    if (update && std::string(update) == "1") {
      vesk::test::WriteImage(rendered, path);
      // Comparing addresses finds the first case, which works because c is a reference into the
      // array and not a copy.
      if (&c == &vesk::test::kRecognitionCases[0])
        vesk::test::WriteImage(rendered, (dir / "english.jpg").string());
    }
    auto kept = vesk::ocr::ReadImageFile(path);
    ASSERT_TRUE(kept) << kept.err.message();
    EXPECT_EQ(kept.value.width, rendered.width) << c.fixture;
    EXPECT_EQ(kept.value.height, rendered.height) << c.fixture;
    // PNG is lossless, so the pixels must match exactly; the JPEG copy is left out of this
    // comparison.
    EXPECT_TRUE(kept.value.rgba == rendered.rgba)
        << c.fixture << " differs from what RenderText draws (fonts changed?)";
  }
}

// The word book's CSV import and its round trip with the export, and the search
// text, on a real book. Oracles: import never fails for a file with our header (bad
// rows are counted), every star it reads has a text and a result, exporting what
// was read and importing it again gives the same stars with no bad row; a search
// answers (a clear refusal only for too many words).
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "backend/services/wordbook/exchange.h"
#include "backend/services/wordbook/wordbook.h"

namespace {

using namespace vesk;

wordbook::WordBook* g_book;

bool Same(const wordbook::Star& a, const wordbook::Star& b) {
  return a.text == b.text && a.engine == b.engine && a.result == b.result &&
         a.direction == b.direction && a.app == b.app && a.time == b.time;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string dir = (std::filesystem::temp_directory_path() / "vesk-fuzz-book-XXXXXX").string();
  if (!mkdtemp(dir.data())) std::abort();
  auto book = wordbook::WordBook::Open(dir + "/wordbook.db");
  if (!book) std::abort();
  g_book = book.value.release();
  for (const char* t : {"hello world", "今天天气很好", "100% sure", "snake_case"})
    (void)g_book->AddStar({0, t, "bing", t, "", "", 1});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string header = "text,engine,result,direction,app,time\r\n";
  for (const std::string& file : {input, header + input}) {
    Result<wordbook::StarsFile> read = wordbook::ParseStarsCsv(file);
    if (file.starts_with(header) && !read) std::abort();
    if (!read) continue;
    for (const auto& s : read.value.stars)
      if (s.text.empty() || s.result.empty()) std::abort();
    Result<wordbook::StarsFile> again = wordbook::ParseStarsCsv(wordbook::StarsCsv(read.value.stars));
    if (!again || again.value.bad != 0 || again.value.stars.size() != read.value.stars.size())
      std::abort();
    for (std::size_t i = 0; i < read.value.stars.size(); ++i)
      if (!Same(read.value.stars[i], again.value.stars[i])) std::abort();
  }
  for (auto err : {g_book->Stars(input, 0, 10).err, g_book->History(input, 0, 10).err})
    if (err && err.message().find("搜索词太多") == std::string::npos) std::abort();
  return 0;
}

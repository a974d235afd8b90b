// The installer transfer: a streamed GET straight into a private file, with progress.
#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

#include "backend/common/log.h"
#include "backend/crypto/crypto.h"
#include "backend/services/update.h"
#include "backend/services/update_installer.h"

namespace vesk::services {
namespace {

namespace fs = std::filesystem;

// Downloads an installer with libcurl into a private temporary file and renames it to the target
// only after a complete, successful transfer. DownloadExeFile fills a Transfer, sets the options
// and runs curl_easy_perform, which calls OnBody for the pieces of the body. The first call checks
// the status and creates the ProgressBar; every accepted piece is then hashed, read through the
// ProgressBar, which reports fractions on the channel, and written to the file. OnBody leaves its
// reason in requestErr or writeErr before it stops the transfer, and DownloadExeFile looks there
// before it uses libcurl's own result.
constexpr std::size_t kWriteBuffer = 4096;
constexpr long kConnectTimeoutS = 30;
// No overall time-out (installers are large), but a stalled connection must end.
constexpr long kStallSeconds = 60;

// Global set-up has to precede the first easy handle and must not run twice at once, so concurrent
// downloads share one flag.
void InitCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Borrows the bytes given to Reset; libcurl's buffer is valid only during the callback, so OnBody
// drains the reader before it returns.
class ChunkReader : public Reader {
 public:
  void Reset(const char* data, std::size_t size) {
    data_ = data;
    left_ = size;
  }
  std::pair<std::size_t, Error> Read(char* buf, std::size_t n) override {
    std::size_t k = std::min(n, left_);
    std::memcpy(buf, data_, k);
    data_ += k;
    left_ -= k;
    return {k, {}};
  }

 private:
  const char* data_ = nullptr;
  std::size_t left_ = 0;
};

struct Transfer {
  CURL* curl = nullptr;
  BlockingQueue<double>* chan = nullptr;
  std::FILE* file = nullptr;
  crypto::Sha256Stream* digest = nullptr;
  ChunkReader chunk;
  // Refers to chunk and to the channel, so the Transfer has to stay in place while this exists.
  std::unique_ptr<ProgressBar> bar;
  std::int64_t received = 0;
  bool started = false;
  Error requestErr;  // the answer is not one to save
  Error writeErr;    // the file could not take the body
};

// The unnamed parameter is libcurl's element size, which is always 1, so the next one is the
// number of bytes. Returning anything but that number makes libcurl end the transfer.
size_t OnBody(char* data, size_t, size_t size, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // The status is known once body bytes arrive, so an error page is refused before any of it
  // reaches the file.
  if (!t->started) {
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
      t->requestErr = Error("the server answered status " + std::to_string(status));
      return CURL_WRITEFUNC_ERROR;
    }
    // Stays -1 when the server announces no length; the ProgressBar then reports nothing, and the
    // channel is closed when DownloadExeFile returns.
    curl_off_t length = -1;
    curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    t->bar = std::make_unique<ProgressBar>(t->chunk, length, *t->chan);
    t->started = true;
  }
  t->received += static_cast<std::int64_t>(size);
  // An answer may come without a length, so the bytes are counted as well. Exactly 1073741824
  // bytes still pass; one more is refused before it is hashed or written.
  if (t->received > kMaxInstallerBytes) {
    t->writeErr =
        Error("the installer is larger than " + std::to_string(kMaxInstallerBytes) + " bytes");
    return CURL_WRITEFUNC_ERROR;
  }
  t->digest->Update(data, size);
  t->chunk.Reset(data, size);
  char buf[kWriteBuffer];
  for (;;) {
    auto [n, err] = t->bar->Read(buf, sizeof buf);
    if (n == 0) break;
    if (std::fwrite(buf, 1, n, t->file) != n) {
      t->writeErr = Error(std::string("write: ") + std::strerror(errno));
      return CURL_WRITEFUNC_ERROR;
    }
  }
  return size;
}

}  // namespace

double ProgressBar::Bar() const {
  if (Total <= 0) return 0;
  // Cuts to four decimals without rounding up: 29999 of 30000 bytes give 0.9999, so 1 appears only
  // when the announced length has been received.
  double fraction =
      std::trunc(static_cast<double>(Current) / static_cast<double>(Total) * 10000) / 10000;
  // A body longer than announced would otherwise give more than 1 and miss the equality test in
  // Read.
  return std::min(fraction, 1.0);
}

std::pair<std::size_t, Error> ProgressBar::Read(char* buf, std::size_t n) {
  auto [count, err] = source_.Read(buf, n);
  Current += static_cast<std::int64_t>(count);
  // Once 1 has been sent the channel is closed, so later reads pass their bytes on without a Put.
  if (ended_ || Total <= 0) return {count, err};
  const double fraction = Bar();
  const auto percent = static_cast<std::int64_t>(fraction * 100);
  // For a Total of 200000, 4096 bytes give 0.0204 and percent 2, which differs from the initial 0
  // and is sent; a later read that is still at percent 2 sends nothing.
  if (percent != lastBar || fraction == 1) Chan.Put(fraction);
  if (fraction == 1) {
    Chan.Close();
    ended_ = true;
  }
  lastBar = percent;
  return {count, err};
}

Error DownloadExeFile(const std::string& url, const std::string& path, BlockingQueue<double>& chan,
                      std::string* sha256) {
  // Covers the early returns and answers without a length, where the ProgressBar does not close
  // the channel. After a completed download Close runs a second time here.
  struct CloseOnExit {
    BlockingQueue<double>& q;
    ~CloseOnExit() { q.Close(); }
  } closeOnExit{chan};
  InitCurl();

  const fs::path target(path);
  std::string partPath;
  Result<std::FILE*> created = CreatePrivateFile(target.parent_path().string(), &partPath);
  if (!created) {
    log::Line("打开文件失败", created.err.message());
    return created.err;
  }
  Transfer t;
  t.chan = &chan;
  t.file = created.value;
  // Has to come before any other operation on the stream.
  std::setvbuf(t.file, nullptr, _IOFBF, kWriteBuffer);
  crypto::Sha256Stream digest;
  t.digest = &digest;

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  t.curl = curl.get();
  char curlError[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(t.curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(t.curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(t.curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(t.curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(t.curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(t.curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(t.curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(t.curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(t.curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutS);
  // Together with the next option this ends a transfer that stays below 1 byte per second for 60
  // seconds.
  curl_easy_setopt(t.curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(t.curl, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  curl_easy_setopt(t.curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxInstallerBytes));
  curl_easy_setopt(t.curl, CURLOPT_ERRORBUFFER, curlError);
  curl_easy_setopt(t.curl, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(t.curl, CURLOPT_WRITEDATA, &t);
  const CURLcode rc = curl_easy_perform(t.curl);

  // The buffer holds the detailed text if libcurl wrote one; otherwise the general text for the
  // code is used.
  auto curlMessage = [&] { return std::string(curlError[0] ? curlError : curl_easy_strerror(rc)); };
  Error err;
  if (t.writeErr) {
    err = t.writeErr;
    log::Line("写入文件失败", err.message());
  } else if (t.requestErr) {
    err = t.requestErr;
    log::Line("下载文件失败", err.message());
  } else if (rc != CURLE_OK) {
    err = Error(curlMessage());
    log::Line(t.started ? "写入文件失败" : "下载文件失败", err.message());
  } else if (long status = 0;
             curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status), status != 200) {
    // An answer without a body never calls OnBody, so for example an empty 404 is caught only
    // here.
    err = Error("the server answered status " + std::to_string(status));
    log::Line("下载文件失败", err.message());
  }
  if (!err && std::fflush(t.file) != 0) {
    err = Error(std::string("write: ") + std::strerror(errno));
    log::Line("写入文件失败", err.message());
  }
  // The stream is closed on success and failure alike, and an earlier error is kept over one from
  // the close.
  if (std::fclose(t.file) != 0 && !err) {
    err = Error(std::string("close: ") + std::strerror(errno));
    log::Line("写入文件失败", err.message());
  }

  std::error_code ec;
  if (!err) {
    // Runs after the close, when all bytes have been handed over. Until this step a file already
    // at the target is untouched.
    fs::rename(partPath, target, ec);
    if (ec) {
      err = Error(path + ": " + ec.message());
      log::Line("打开文件失败", err.message());
    }
  }
  if (err) {
    fs::remove(partPath, ec);
    return err;
  }
  // The digest is handed out only for a saved file; after a failure the caller's string is
  // unchanged.
  if (sha256) {
    *sha256 = digest.Final();
  }
  return {};
}

}  // namespace vesk::services

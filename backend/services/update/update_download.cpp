// The installer transfer: a streamed GET straight into a private file, with progress.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

#include "backend/common/log.h"
#include "backend/crypto/crypto.h"
#include "backend/engines/request.h"
#include "backend/net/http.h"
#include "backend/services/update/update.h"
#include "backend/services/update/update_installer.h"

namespace vesk::services {
namespace {

namespace fs = std::filesystem;

// Downloads an installer into a private temporary file and gives it its final name only after the
// body has been written and the file closed. DownloadExeFile sets up a Transfer and passes its
// Head and Body to net::Send as callbacks; Head has to accept the status and create the
// ProgressBar before Body can use it. Body hashes a piece, pulls it through the ProgressBar, which
// counts the bytes and puts fractions on the channel, and writes it to the file. Failures met in
// the callbacks stay in the Transfer and are read once Send has returned.
constexpr std::size_t kWriteBuffer = 4096;
constexpr long kConnectTimeoutS = 30;
// No overall time-out (installers are large), but a stalled connection must end.
constexpr long kStallSeconds = 60;

// Keeps a pointer into the current piece without copying it, so the piece must be read to its end
// while its memory is valid; Body does both within one call.
class ChunkReader : public Reader {
 public:
  void Reset(const char* data, std::size_t size) {
    data_ = data;
    left_ = size;
  }
  Result<std::size_t> Read(char* buf, std::size_t n) override {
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
  BlockingQueue<double>* chan = nullptr;
  std::FILE* file = nullptr;
  crypto::Sha256Stream* digest = nullptr;
  ChunkReader chunk;
  // Refers to chunk and to the channel, so a Transfer must not be moved once Head has run.
  std::unique_ptr<ProgressBar> bar;
  Error requestErr;  // the answer is not one to save
  Error writeErr;    // the file could not take the body

  bool Head(long status, long long length) {
    if (status != 200) {
      requestErr = Error("the server answered status " + std::to_string(status));
      return false;
    }
    bar = std::make_unique<ProgressBar>(chunk, length, *chan);
    return true;
  }

  bool Body(std::string_view piece) {
    digest->Update(piece.data(), piece.size());
    chunk.Reset(piece.data(), piece.size());
    char buf[kWriteBuffer];
    // A piece of 10000 bytes is taken as 4096, 4096 and 1808 bytes; the following read of 0 ends
    // the loop.
    for (;;) {
      auto [n, err] = bar->Read(buf, sizeof buf);
      if (n == 0) break;
      if (std::fwrite(buf, 1, n, file) != n) {
        writeErr = Error(std::string("write: ") + std::strerror(errno));
        return false;
      }
    }
    return true;
  }
};

}  // namespace

double ProgressBar::Bar() const {
  if (Total <= 0) return 0;
  // Truncating keeps 1 for a complete body: 29999 of 30000 bytes give 0.9999.
  double fraction =
      std::trunc(static_cast<double>(Current) / static_cast<double>(Total) * 10000) / 10000;
  return std::min(fraction, 1.0);
}

Result<std::size_t> ProgressBar::Read(char* buf, std::size_t n) {
  auto [count, err] = source_.Read(buf, n);
  Current += static_cast<std::int64_t>(count);
  if (ended_ || Total <= 0) return {count, err};
  const double fraction = Bar();
  const auto percent = static_cast<std::int64_t>(fraction * 100);
  // With a Total of 200000, the first 4096 bytes give 0.0204 (percent 2) and 8192 bytes give
  // 0.0409 (percent 4), so a percent can be skipped but is not repeated.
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
  struct CloseOnExit {
    BlockingQueue<double>& q;
    ~CloseOnExit() { q.Close(); }
  } closeOnExit{chan};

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
  std::setvbuf(t.file, nullptr, _IOFBF, kWriteBuffer);
  crypto::Sha256Stream digest;
  t.digest = &digest;

  net::Request req;
  req.url = url;
  // The user's own proxy, like the check that found this file.
  req.proxy = engines::ProxyFor(engines::Client{});
  req.connectSeconds = kConnectTimeoutS;
  req.stallSeconds = kStallSeconds;
  req.maxBody = kMaxInstallerBytes;
  req.onHead = [&t](long status, long long length) { return t.Head(status, length); };
  req.onData = [&t](std::string_view piece) { return t.Body(piece); };
  Result<net::Response> sent = net::Send(req);

  Error err;
  // The reasons recorded by the callbacks come first, because they name the status or the failed
  // write where Send's error may only tell that the transfer ended.
  if (t.writeErr) {
    err = t.writeErr;
    log::Line("写入文件失败", err.message());
  } else if (t.requestErr) {
    err = t.requestErr;
    log::Line("下载文件失败", err.message());
  } else if (sent.value.failure == net::Failure::kTooLarge) {
    err = Error("the installer is larger than " + std::to_string(kMaxInstallerBytes) + " bytes");
    log::Line("写入文件失败", err.message());
  } else if (sent.err) {
    err = sent.err;
    log::Line(t.bar ? "写入文件失败" : "下载文件失败", err.message());
  }
  // Buffered bytes may fail to reach the disk only now, so the flush and the close both count as
  // part of writing.
  if (!err && std::fflush(t.file) != 0) {
    err = Error(std::string("write: ") + std::strerror(errno));
    log::Line("写入文件失败", err.message());
  }
  if (std::fclose(t.file) != 0 && !err) {
    err = Error(std::string("close: ") + std::strerror(errno));
    log::Line("写入文件失败", err.message());
  }

  std::error_code ec;
  if (!err) {
    // The temporary file lies in the target's own folder, so the rename stays on one file system
    // and replaces an existing target in one step.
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
  if (sha256) {
    *sha256 = digest.Final();
  }
  return {};
}

}  // namespace vesk::services

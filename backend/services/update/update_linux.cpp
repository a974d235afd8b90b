// Installers on Linux: a detached Ed25519 signature beside the download (address + ".sig"),
// checked with the publisher's public key; ELF images run directly, anything else goes to
// the desktop's default handler.
#include <fcntl.h>
#include <gio/gio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "backend/crypto/crypto.h"
#include "backend/engines/request.h"
#include "backend/net/http.h"
#include "backend/services/update/update_installer.h"

// Checks a downloaded installer against the publisher's signed manifest, starts it, and creates
// the private files that downloads are written to. Start reads the key, fetches the manifest and
// its signature, maps the file and compares its digest, then verifies the signature before
// CheckManifest interprets the manifest; a failure at any of these steps returns before anything
// is launched. The FileMap lives until Start returns, so its descriptor is still open when Spawn
// executes an ELF image through it, while other files are handed to the desktop by path.
extern char** environ;

namespace vesk::services {
namespace {

constexpr std::size_t kSignatureSize = 64;
// Leaves room for the Base64 form, which takes 88 characters for 64 bytes, and for blanks around
// it.
constexpr std::size_t kMaxSignatureBody = 4096;
constexpr long kSignatureTimeoutMs = 30000;

// Reads errno, so it has to be called before another call can change it.
std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string Trim(std::string s) {
  const char* blanks = " \t\r\n";
  // For a text of blanks only, the search gives npos and everything is erased; in the next line
  // npos + 1 wraps to 0, which is valid on the empty string.
  s.erase(0, s.find_first_not_of(blanks));
  s.erase(s.find_last_not_of(blanks) + 1);
  return s;
}

Result<std::string> DecodeBase64(const std::string& text) {
  std::optional<std::string> out = crypto::Base64Decode(text);
  if (!out || out->empty()) return Error("not Base64");
  return std::move(*out);
}

// Accepts a PEM block or the Base64 of the 32 raw key bytes; a text that is neither leaves key
// null and ends in the error below.
Result<std::shared_ptr<EVP_PKEY>> PublisherKey(const std::string& text) {
  const std::string trimmed = Trim(text);
  if (trimmed.empty()) return Error("no publisher key is configured");
  EVP_PKEY* key = nullptr;
  if (trimmed.starts_with("-----BEGIN")) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(trimmed.data(), static_cast<int>(trimmed.size())), &BIO_free);
    key = PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
  } else if (Result<std::string> raw = DecodeBase64(trimmed); raw && raw.value.size() == 32) {
    key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                      reinterpret_cast<const unsigned char*>(raw.value.data()),
                                      raw.value.size());
  }
  // A PEM block can hold another kind of key, such as RSA, so the type is checked for both forms.
  // EVP_PKEY_free accepts null.
  if (!key || EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) {
    EVP_PKEY_free(key);
    return Error("the publisher key is not an Ed25519 public key");
  }
  return std::shared_ptr<EVP_PKEY>(key, &EVP_PKEY_free);
}

// The word in what only opens the error texts, to tell a failed manifest from a failed signature.
Result<std::string> Fetch(const std::string& what, const std::string& url, std::size_t limit) {
  net::Request req;
  req.url = url;
  req.proxy = engines::ProxyFor(engines::Client{});
  req.timeoutMs = kSignatureTimeoutMs;
  req.maxBody = limit;
  Result<net::Response> sent = net::Send(req);
  if (sent.err) return Error(what + " " + url + ": " + sent.err.message());
  const long status = sent.value.status;
  if (status != 200)
    return Error(what + " " + url + ": the server answered status " + std::to_string(status));
  return std::move(sent.value.body);
}

Result<std::string> FetchSignature(const std::string& url) {
  Result<std::string> got = Fetch("signature", url, kMaxSignatureBody);
  if (!got) return got.err;
  const std::string& body = got.value;
  // The raw form is tested before trimming, since the last byte of a raw signature may happen to
  // equal a blank.
  if (body.size() == kSignatureSize) return body;
  Result<std::string> decoded = DecodeBase64(Trim(body));
  if (decoded && decoded.value.size() == kSignatureSize) return decoded.value;
  return Error("signature " + url + ": not a detached Ed25519 signature");
}

// Owns the descriptor and the mapping together; the pointer from data() is valid only while the
// object lives and after Open has succeeded.
class FileMap {
 public:
  ~FileMap() {
    if (data_ && data_ != MAP_FAILED) munmap(data_, size_);
    if (fd_ >= 0) close(fd_);
  }
  Error Open(const std::string& path) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, and
    // O_CLOEXEC keeps the descriptor out of started programs.
    fd_ = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) return Error(Errno(path));
    struct stat st {};
    if (fstat(fd_, &st) != 0) return Error(Errno(path));
    if (!S_ISREG(st.st_mode)) return Error(path + ": not a regular file");
    if (st.st_size > kMaxInstallerBytes) return Error(path + ": too large");
    size_ = static_cast<std::size_t>(st.st_size);
    // mmap refuses a length of 0, so an empty file stays unmapped and data() returns "" for it.
    if (size_ == 0) return {};
    data_ = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
    if (data_ == MAP_FAILED) return Error(Errno(path));
    return {};
  }
  const char* data() const { return size_ ? static_cast<const char*>(data_) : ""; }
  std::size_t size() const { return size_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

class LinuxInstaller : public InstallerPlatform {
 public:
  Error Start(const InstallerFile& file, const UpdateSettings& settings) override {
    // The key is read first, so a missing or unusable one ends the start before any request is
    // made.
    Result<std::shared_ptr<EVP_PKEY>> key = PublisherKey(settings.publisherKey);
    if (!key) return key.err;
    // The signature covers the manifest, which binds name, version and digest: an
    // older signed installer cannot pass for the update.
    const std::string manifestUrl = ManifestAddress(file.url);
    Result<std::string> manifest = Fetch("manifest", manifestUrl, kMaxManifestBytes);
    if (!manifest) return manifest.err;
    Result<std::string> signature = FetchSignature(manifestUrl + ".sig");
    if (!signature) return signature.err;

    FileMap map;
    if (Error err = map.Open(file.path)) return err;
    if (Sha256(map.data(), map.size()) != file.sha256)
      return Error(file.path + ": changed since it was downloaded");

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    const auto* sig = reinterpret_cast<const unsigned char*>(signature.value.data());
    const auto* msg = reinterpret_cast<const unsigned char*>(manifest.value.data());
    // Ed25519 does its own hashing, so no digest type is given and the message is verified in one
    // call. Only a result of 1 means a match; 0 and negative values are both refused.
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.value.get()) != 1 ||
        EVP_DigestVerify(ctx.get(), sig, signature.value.size(), msg, manifest.value.size()) != 1)
      return Error(file.path + ": the signature of " + settings.publisher + " does not match");
    if (Error err = CheckManifest(manifest.value, file.name, file.sha256))
      return Error(file.path + ": " + err.message());

    RunCheckedHook(file.path);
    // The literal is split because E is a hex digit and would otherwise be read as part of the
    // \x7f escape. The size test keeps memcmp inside a file shorter than 4 bytes.
    const bool elf = map.size() >= 4 && std::memcmp(map.data(),
                                                    "\x7f"
                                                    "ELF",
                                                    4) == 0;
    // A program runs from the very file checked; other files go to the desktop's
    // handler, which can only be given the path.
    if (elf) return Spawn(map.fd(), file.path);
    return OpenWithDefaultHandler(file.path);
  }

 private:
  static Error Spawn(int fd, const std::string& path) {
    // CreatePrivateFile makes files with mode 0600, which cannot be executed; the mode is set
    // through the descriptor, so it applies to the file that was checked.
    if (fchmod(fd, S_IRWXU) != 0) return Error(Errno(path));
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    // The child reports a failed exec through this pipe; a successful one closes it.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return Error(Errno(path));
    const pid_t pid = fork();
    if (pid < 0) {
      // close may overwrite errno, so the value from fork is kept for the message.
      const int e = errno;
      close(report[0]);
      close(report[1]);
      errno = e;
      return Error(Errno(path));
    }
    if (pid == 0) {
      // The installer runs in a grandchild, so it belongs to init once this child
      // ends: it never lingers as a zombie, and nothing here waits for it.
      close(report[0]);
      const pid_t installer = fork();
      if (installer == 0) {
        fexecve(fd, argv, environ);
      } else if (installer > 0) {
        // _exit skips the exit handlers and stream buffers copied from the parent, which must not
        // run twice.
        _exit(0);
      }
      // Reached when the second fork failed, in the child, or when fexecve returned, in the
      // grandchild; both report their errno the same way.
      const int e = errno;
      (void)!write(report[1], &e, sizeof e);
      _exit(127);
    }
    // The parent's own write end must be closed first, or the read below would never see the end
    // of the pipe.
    close(report[1]);
    int childErrno = 0;
    ssize_t n;
    // Waits only until the exec has happened or failed: 0 bytes mean that the write ends were
    // closed without a report, a whole int is the errno of the failure.
    while ((n = read(report[0], &childErrno, sizeof childErrno)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    int status = 0;
    // Collects the first child, which ends right after its fork; the installer itself is not
    // waited for.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (n == static_cast<ssize_t>(sizeof childErrno)) {
      errno = childErrno;
      return Error(Errno(path));
    }
    return {};
  }

  // The path must be absolute, as g_filename_to_uri fails on a relative one. Either GLib call sets
  // error on failure, so one test after both is enough.
  static Error OpenWithDefaultHandler(const std::string& path) {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (uri) {
      g_app_info_launch_default_for_uri(uri, nullptr, &error);
      g_free(uri);
    }
    if (!error) return {};
    Error err(path + ": " + error->message);
    g_error_free(error);
    return err;
  }
};

}  // namespace

InstallerPlatform& PlatformInstaller() {
  static LinuxInstaller installer;
  return installer;
}

// mkostemp replaces the X characters inside pattern, which then holds the real name. The caller's
// path is set only on success, and from then on fclose also closes the descriptor.
Result<std::FILE*> CreatePrivateFile(const std::string& folder, std::string* path) {
  std::string pattern = folder + "/.vesk-download-XXXXXX";
  // mkostemp creates the file with mode 0600.
  int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return Error(Errno(folder));
  std::FILE* file = fdopen(fd, "wb");
  if (!file) {
    // The message is built before close and unlink, which could change errno.
    Error err(Errno(pattern));
    close(fd);
    unlink(pattern.c_str());
    return err;
  }
  *path = pattern;
  return file;
}

const char* OsType() { return "linux"; }

}  // namespace vesk::services

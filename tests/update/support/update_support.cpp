/*
 * Gives the update tests a closed world: loopback servers on their own threads, a shell that
 * stores what it is told, a temporary home, scoped environment variables and throwaway signing
 * keys. Constructors set each of these up and destructors undo it, so the order in which a test
 * declares them decides what is still in place when another one ends. The shell's lists are shared
 * between the test and the threads that emit, under one mutex. The version, the home override and
 * the environment belong to the whole process.
 */
#include "update/support/update_support.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "backend/config/store.h"
#include "backend/initial/config/config.h"
#include "backend/services/update/update.h"

namespace vesk::testing {

StubServer::StubServer() {
  // One request per connection, so stopping never waits for an idle keep-alive.
  server_.set_keep_alive_max_count(1);
  // Binding apart from listening makes the chosen port known before the thread starts, so Origin()
  // is usable once the constructor returns.
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("no free loopback port");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // stop() is a no-op until the loop runs.
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

StubServer::~StubServer() {
  // Stopping makes listen_after_bind() return; without it the join would wait forever.
  server_.stop();
  thread_.join();
}

std::string StubServer::Origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

namespace {

// Errors collect in ok so that files and OpenSSL objects are released on one path before the
// throw.
void WriteSelfSignedCertificate(const std::string& certPath, const std::string& keyPath) {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Offsets count seconds from now: valid from this moment for one hour.
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // An issuer equal to the subject, signed with the certificate's own key, makes it self-signed.
  X509_set_issuer_name(cert, name);
  bool ok = key && X509_sign(cert, key, EVP_sha256()) > 0;
  FILE* c = std::fopen(certPath.c_str(), "w");
  FILE* k = std::fopen(keyPath.c_str(), "w");
  // The null cipher writes the private key unencrypted, so the server can load it without a
  // passphrase.
  ok = ok && c && k && PEM_write_X509(c, cert) == 1 &&
       PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  if (c) std::fclose(c);
  if (k) std::fclose(k);
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!ok) throw std::runtime_error("self-signed certificate");
}

}  // namespace

TlsStubServer::TlsStubServer(const std::filesystem::path& folder) {
  const std::string cert = (folder / "cert.pem").string(), key = (folder / "key.pem").string();
  WriteSelfSignedCertificate(cert, key);
  // The server loads both files as it is constructed, so they must be written first; is_valid()
  // tells whether that worked.
  server_ = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
  if (!server_->is_valid()) throw std::runtime_error("TLS server");
  server_->set_keep_alive_max_count(1);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("no free loopback port");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TlsStubServer::~TlsStubServer() {
  server_->stop();
  thread_.join();
}

std::string TlsStubServer::Url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void RecordingShell::Emit(const std::string& name, const nlohmann::json& args) {
  // Sleeps before taking the lock, so a slow page delays only the emitting thread and the lists
  // stay readable.
  if (emitDelay_.count() > 0) std::this_thread::sleep_for(emitDelay_);
  std::lock_guard lock(mu_);
  events_.push_back({name, args, std::this_thread::get_id()});
}

bool RecordingShell::Dialog(const std::string& title, const std::string& message) {
  std::lock_guard lock(mu_);
  dialogs_.push_back({title, message});
  return true;
}

// Returns a copy, which the caller can walk while other threads keep emitting.
std::vector<RecordedEvent> RecordingShell::Events() {
  std::lock_guard lock(mu_);
  return events_;
}

// Reads through Events() without holding mu_, which is not recursive. Arguments of [0.25] give
// 0.25; any other shape throws instead of being skipped.
std::vector<double> RecordingShell::Bars() {
  std::vector<double> bars;
  for (const RecordedEvent& e : Events()) {
    if (e.name != "downloadBar") continue;
    if (!e.args.is_array() || e.args.size() != 1 || !e.args[0].is_number())
      throw std::runtime_error("downloadBar arguments: " + e.args.dump());
    bars.push_back(e.args[0].get<double>());
  }
  return bars;
}

std::vector<RecordedDialog> RecordingShell::Dialogs() {
  std::lock_guard lock(mu_);
  return dialogs_;
}

void RecordingShell::Clear() {
  std::lock_guard lock(mu_);
  events_.clear();
  dialogs_.clear();
}

TempHome::TempHome() {
  // mkdtemp writes the final name over the six X characters, so it needs this writable string.
  std::string pattern = (std::filesystem::temp_directory_path() / "vesk-update-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
  home_ = pattern;
  // Must come before initPath(), so that the paths are set up under the temporary home.
  initial::SetHomeOverride(home_.string());
  if (initial::initPath()) throw std::runtime_error("initPath");
}

TempHome::~TempHome() {
  initial::SetHomeOverride("");
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  std::error_code ec;
  std::filesystem::remove_all(home_, ec);
}

std::filesystem::path TempHome::ConfigFolder() const { return initial::GetPaths().configFolder; }

std::vector<std::string> TempHome::Listing() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(ConfigFolder()))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no fixed order; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

void SetCurrentVersion(const std::string& version) {
  config::SetRunningVersion(version);
  config::Modify([&](config::SettingsForm& doc) {
    doc.meta.version = version;
    return Error();
  });
}

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
  // The old value is copied before the change, since setenv may invalidate the pointer. hadOld_
  // tells a variable that was empty from one that was unset.
  if (const char* old = std::getenv(name_.c_str())) {
    hadOld_ = true;
    old_ = old;
  }
  if (value)
    setenv(name_.c_str(), value, 1);
  else
    unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (hadOld_)
    setenv(name_.c_str(), old_.c_str(), 1);
  else
    unsetenv(name_.c_str());
}

struct TestKey::Impl {
  EVP_PKEY* key = nullptr;
};

TestKey::TestKey() : impl_(std::make_unique<Impl>()) {
  impl_->key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (!impl_->key) throw std::runtime_error("Ed25519 key generation");
}

// Defined here because unique_ptr needs the complete Impl to delete it.
TestKey::~TestKey() { EVP_PKEY_free(impl_->key); }

std::string TestKey::PublicBase64() const {
  unsigned char raw[32];
  // Goes in as the room available and comes back as the bytes written.
  size_t len = sizeof raw;
  if (EVP_PKEY_get_raw_public_key(impl_->key, raw, &len) != 1) throw std::runtime_error("raw key");
  return Base64(std::string(reinterpret_cast<char*>(raw), len));
}

std::string TestKey::PublicPem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, impl_->key);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  // The data pointer belongs to the BIO, so the text is copied before BIO_free.
  std::string pem(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  return pem;
}

std::string TestKey::Sign(const std::string& data) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char sig[64];
  size_t len = sizeof sig;
  // Ed25519 does its own hashing: the digest stays null and the data is signed in a single call.
  bool ok = EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, impl_->key) == 1 &&
            EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(data.data()),
                           data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) throw std::runtime_error("Ed25519 signing");
  return std::string(reinterpret_cast<char*>(sig), len);
}

std::string Base64(const std::string& bytes) {
  // EVP_EncodeBlock adds a terminating NUL, hence the extra byte. One input byte needs 4 * ((1 +
  // 2) / 3) + 1 = 5; the call returns 4 and the resize drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteAll(const std::filesystem::path& path, const std::string& bytes) {
  // The temporary stream closes at the end of the statement, so a following read sees all the
  // bytes.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    // One last look after the deadline catches a condition that came true during the sleep; even a
    // zero limit calls pred at least once.
    if (std::chrono::steady_clock::now() >= until) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace vesk::testing

/*
 * Compares dotted version strings number by number and keeps the running program's version in a
 * mutex-guarded string. While no non-empty version has been set, RunningVersion reads the one in
 * the current settings snapshot, so a caller gets an answer before start-up has finished.
 */
#include "backend/config/version.h"

#include <cstdint>
#include <mutex>
#include <vector>

#include "backend/config/store.h"

namespace vesk::config {
namespace {

// Empty parts are kept: "1..2" gives three parts and "" gives one empty part.
std::vector<std::string> Split(const std::string& s) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    auto dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) return parts;
    start = dot + 1;
  }
}

// A part that is not a decimal integer (letters, empty, out of range) counts as 0.
std::int64_t PartValue(const std::string& p) {
  if (p.empty()) return 0;
  std::size_t i = (p[0] == '+' || p[0] == '-') ? 1 : 0;
  if (i == p.size()) return 0;
  std::int64_t v = 0;
  for (std::size_t k = i; k < p.size(); ++k) {
    if (p[k] < '0' || p[k] > '9') return 0;
    // Tested before multiplying, so v cannot overflow; a value too close to INT64_MAX also counts
    // as 0.
    if (v > (INT64_MAX - 9) / 10) return 0;
    v = v * 10 + (p[k] - '0');
  }
  return p[0] == '-' ? -v : v;
}

std::mutex g_runningMu;
std::string g_running;

}  // namespace

std::string RunningVersion() {
  {
    std::lock_guard lock(g_runningMu);
    if (!g_running.empty()) return g_running;
  }
  return config::Snapshot()->meta.version;
}

void SetRunningVersion(const std::string& version) {
  std::lock_guard lock(g_runningMu);
  g_running = version;
}

std::string CompareVersion(const std::string& a, const std::string& b) {
  auto pa = Split(a), pb = Split(b);
  // The shorter version is filled up with zeros, so "1.2" equals "1.2.0", while "1.10" against
  // "1.9" is "large".
  std::size_t n = std::max(pa.size(), pb.size());
  for (std::size_t i = 0; i < n; ++i) {
    std::int64_t x = i < pa.size() ? PartValue(pa[i]) : 0;
    std::int64_t y = i < pb.size() ? PartValue(pb[i]) : 0;
    if (x < y) return "less";
    if (x > y) return "large";
  }
  return "equal";
}

}  // namespace vesk::config

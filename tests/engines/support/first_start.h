#pragma once
// What a test of the configuration step on real engines needs: a program folder
// with the default document and a home of its own (a first start), no system
// proxy, and the default active engines at loopback stubs: Google answers
// through google, DeepL and Bing through broken.
#include <filesystem>
#include <string>

#include "engines/support/recording_proxy.h"
#include "engines/support/stub_server.h"

namespace vesk::test {

class FirstStart {
 public:
  // name makes the folder unique among tests running at once.
  explicit FirstStart(const std::string& name);
  ~FirstStart();
  FirstStart(const FirstStart&) = delete;
  FirstStart& operator=(const FirstStart&) = delete;

  const std::filesystem::path& Root() const { return root_; }

  StubServer google;
  StubServer broken;

 private:
  std::filesystem::path root_;
  FixedSystemProxy noProxy_;
  ScopedEndpoint g_{"GOOGLE", google.Origin()};
  ScopedEndpoint d1_{"DEEPL_WEB", broken.Origin()};
  ScopedEndpoint d2_{"DEEPL_FREE", broken.Origin()};
  ScopedEndpoint d3_{"DEEPL_PRO", broken.Origin()};
  ScopedEndpoint b1_{"BING_AUTH", broken.Origin()};
  ScopedEndpoint b2_{"BING_API", broken.Origin()};
};

}  // namespace vesk::test

#pragma once
// Answers a broken or hostile server may send with status 200. Every engine must
// turn each of them into an error text that can be shown, and never crash or hang.
#include <functional>
#include <string>
#include <vector>

#include "backend/engines/answer_reader.h"
#include "engines/support/stub_server.h"

namespace vesk::test {

struct HostileAnswer {
  std::string name;
  std::function<void(StubServer&, httplib::Response&)> answer;
};

inline std::string Nested(const std::string& open, const std::string& inner,
                          const std::string& close, int depth) {
  std::string out;
  out.reserve((open.size() + close.size()) * depth + inner.size());
  for (int i = 0; i < depth; ++i) out += open;
  out += inner;
  for (int i = 0; i < depth; ++i) out += close;
  return out;
}

// member: the answer member the engine reads first, so that bad values reach the decoder.
inline std::vector<HostileAnswer> HostileAnswers(const std::string& member) {
  auto body = [](std::string text) {
    return
        [text](StubServer&, httplib::Response& res) { res.set_content(text, "application/json"); };
  };
  const std::string key = "{\"" + member + "\":";
  return {
      {"arrays nested 100000 deep", body(Nested("[", "", "]", 100000))},
      {"objects nested 100000 deep", body(Nested("{\"a\":", "1", "}", 100000))},
      {"deep value in the member", body(key + Nested("[", "1", "]", 100000) + "}")},
      {"object in the member", body(key + R"({"a":[true,null,{}],"b":"c"})" + "}")},
      {"number overflow", body(key + "1e400}")},
      {"integer beyond 64 bits", body(key + "123456789012345678901234}")},
      {"bool in the member", body(key + "true}")},
      {"invalid UTF-8", body(key + "\"\xff\xfe\xc3\"}")},
      {"truncated", body(key + "[1,2")},
      {"binary", body(std::string("\x00\x01\x02\xff", 4))},
      {"17 MiB body", [](StubServer& s, httplib::Response& res) { s.Huge(res, 17u << 20); }},
      {"endless body", [](StubServer& s, httplib::Response& res) { s.Endless(res); }},
  };
}

inline bool IsValidUtf8(const std::string& s) { return engines::answer::ValidUtf8(s) == s; }

}  // namespace vesk::test

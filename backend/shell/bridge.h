#pragma once
// The page bridge without a window: the method table, argument decoding, call
// dispatch, event subscriptions and the messages that carry answers and events to
// the page. The window core feeds it the page's messages and delivers its own.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "backend/common/error.h"

namespace vesk::shell {

// A method's answer as JSON text (spliced into the page's script unchanged).
using RawJson = std::string;
// Runs one call: args is the page's JSON array, already checked to be an array.
using Handler = std::function<Result<RawJson>(const nlohmann::json& args)>;
using MethodTable = std::map<std::string, Handler>;

// JSON text for a value; invalid UTF-8 in strings is replaced, never thrown on.
std::string Encode(const nlohmann::json& value);

namespace detail {

template <class T>
struct ArgType;

template <>
struct ArgType<std::string> {
  static bool Decode(const nlohmann::json& v, std::string& out) {
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
  }
  static constexpr const char* kName = "a text";
};

template <>
struct ArgType<bool> {
  static bool Decode(const nlohmann::json& v, bool& out) {
    if (!v.is_boolean()) return false;
    out = v.get<bool>();
    return true;
  }
  static constexpr const char* kName = "a boolean";
};

template <>
struct ArgType<int> {
  static bool Decode(const nlohmann::json& v, int& out) {
    if (v.is_number_integer()) {
      auto n = v.get<std::int64_t>();
      if (n < INT32_MIN || n > INT32_MAX) return false;
      out = static_cast<int>(n);
      return true;
    }
    // A whole number written as 300.0 still counts.
    if (v.is_number_float()) {
      double d = v.get<double>();
      if (d != static_cast<double>(static_cast<std::int64_t>(d)) || d < INT32_MIN || d > INT32_MAX)
        return false;
      out = static_cast<int>(d);
      return true;
    }
    return false;
  }
  static constexpr const char* kName = "an integer";
};

// A map from text to any value: a JSON object.
template <>
struct ArgType<nlohmann::json> {
  static bool Decode(const nlohmann::json& v, nlohmann::json& out) {
    if (!v.is_object()) return false;
    out = v;
    return true;
  }
  static constexpr const char* kName = "a map";
};

// A list of maps: a JSON array of objects.
template <>
struct ArgType<std::vector<nlohmann::json>> {
  static bool Decode(const nlohmann::json& v, std::vector<nlohmann::json>& out) {
    if (!v.is_array()) return false;
    for (const auto& e : v)
      if (!e.is_object()) return false;
    out.assign(v.begin(), v.end());
    return true;
  }
  static constexpr const char* kName = "a list of maps";
};

// A list of ids: a JSON array of whole numbers.
template <>
struct ArgType<std::vector<std::int64_t>> {
  static bool Decode(const nlohmann::json& v, std::vector<std::int64_t>& out) {
    if (!v.is_array()) return false;
    out.clear();
    for (const auto& e : v) {
      if (!e.is_number_integer()) return false;
      out.push_back(e.get<std::int64_t>());
    }
    return true;
  }
  static constexpr const char* kName = "a list of integers";
};

template <class R>
Result<RawJson> Wrap(R&& r) {
  using T = std::decay_t<R>;
  if constexpr (std::is_same_v<T, Error>) {
    if (r) return Error(r.message());
    return RawJson("null");
  } else if constexpr (std::is_same_v<T, Result<RawJson>>) {
    return std::forward<R>(r);
  } else {
    return Encode(nlohmann::json(std::forward<R>(r)));
  }
}

template <class... A, std::size_t... I>
bool DecodeAll(const nlohmann::json& args, std::tuple<A...>& out, std::string& why,
               std::index_sequence<I...>) {
  bool ok = true;
  (
      [&] {
        if (!ok) return;
        if (!ArgType<A>::Decode(args[I], std::get<I>(out))) {
          ok = false;
          why = "argument " + std::to_string(I + 1) + " must be " + ArgType<A>::kName;
        }
      }(),
      ...);
  return ok;
}

}  // namespace detail

// Turns a typed function into a Handler. The page's arguments must match A...
// exactly in number and type, or the call fails before fn runs. fn may return
// nothing (the answer is null), an Error (the call fails with its text when set),
// a Result<RawJson>, or any value nlohmann::json can hold.
template <class... A, class F>
Handler Bind(const std::string& method, F fn) {
  return [method, fn = std::move(fn)](const nlohmann::json& args) -> Result<RawJson> {
    if (args.size() != sizeof...(A)) {
      return Error(method + ": expected " + std::to_string(sizeof...(A)) + " argument(s), got " +
                   std::to_string(args.size()));
    }
    std::tuple<std::decay_t<A>...> values;
    std::string why;
    if (!detail::DecodeAll(args, values, why, std::index_sequence_for<A...>{}))
      return Error(method + ": " + why);
    using R = decltype(std::apply(fn, values));
    if constexpr (std::is_void_v<R>) {
      std::apply(fn, values);
      return RawJson("null");
    } else {
      return detail::Wrap(std::apply(fn, std::move(values)));
    }
  };
}

// Page methods registered from member functions: the name the page calls and the
// function, whose parameter types are the arguments the page must send. gate, when
// set, wraps every handler (the App waits for its configuration step).
template <class C>
class MethodsOf {
 public:
  using Gate = std::function<Handler(Handler)>;

  MethodsOf(C* self, MethodTable& table, Gate gate = {})
      : self_(self), table_(table), gate_(std::move(gate)) {}

  template <class R, class... A>
  MethodsOf& Add(const std::string& name, R (C::*fn)(A...)) {
    return Put(name,
               Bind<std::decay_t<A>...>(name, [self = self_, fn](const std::decay_t<A>&... a) {
                 return (self->*fn)(a...);
               }));
  }

  template <class R, class... A>
  MethodsOf& Add(const std::string& name, R (C::*fn)(A...) const) {
    return Put(name,
               Bind<std::decay_t<A>...>(name, [self = self_, fn](const std::decay_t<A>&... a) {
                 return (self->*fn)(a...);
               }));
  }

 private:
  MethodsOf& Put(const std::string& name, Handler h) {
    table_[name] = gate_ ? gate_(std::move(h)) : std::move(h);
    return *this;
  }

  C* self_;
  MethodTable& table_;
  Gate gate_;
};

// One call as the page posted it.
struct Call {
  nlohmann::json id;
  std::string method;
  nlohmann::json args;
};

// Reads {id, method, args}. A message without a usable id cannot be answered and
// is an error; a missing args counts as []. A message that is not JSON is an error
// whose value holds the id when one could still be read (else a null id).
Result<Call> ParseCall(std::string_view message);

// What the shell sends the page: a call of window.__vesk.resolve(id, ok, value)
// or window.__vesk.dispatch(name, args).
struct PageMessage {
  std::string function;  // "resolve" or "dispatch"
  std::string args;      // the arguments in JSON, without the brackets

  // The call as a script of its own (the tests run these in a JavaScript engine).
  std::string Script() const;
  // The call as data, ["resolve", id, ok, value], as both windows deliver it: to one
  // fixed function (WebKitGTK) or one message listener (WebView2). Every distinct
  // script is compiled and kept by the page's engine, so texts sent as scripts
  // would make the page grow with what was translated.
  std::string Json() const;
};

PageMessage ResolveMessage(const nlohmann::json& id, bool ok, std::string_view value_json);
PageMessage DispatchMessage(const std::string& name, const nlohmann::json& args);
inline std::string ResolveScript(const nlohmann::json& id, bool ok, std::string_view value_json) {
  return ResolveMessage(id, ok, value_json).Script();
}
inline std::string DispatchScript(const std::string& name, const nlohmann::json& args) {
  return DispatchMessage(name, args).Script();
}

// The body of the fixed function that delivers PageMessage::Json() (its argument
// "message") to the page.
inline constexpr char kDeliverFunction[] =
    "const bridge = window.__vesk; if (!bridge) return;"
    " const m = JSON.parse(message);"
    " if (m[0] === 'resolve') bridge.resolve(m[1], m[2], m[3]);"
    " else if (m[0] === 'dispatch') bridge.dispatch(m[1], m[2]);";

class Bridge {
 public:
  // spawn runs a call's work on a thread of its own; wake tells the window that
  // messages wait in TakeMessages (it may be called from any thread).
  using Spawn = std::function<void(std::function<void()>)>;
  using Wake = std::function<void()>;

  Bridge(MethodTable methods, Spawn spawn, Wake wake);

  // Adds or replaces a method (the window shell adds its window operations).
  void Add(const std::string& name, Handler handler);

  // A message posted by the page. Events.On and Events.Off are answered here;
  // every other method runs through spawn.
  void OnMessage(std::string_view message);

  // Delivers an event to the page when it listens for name. A "notice" nobody
  // listens for yet is held and delivered when the page subscribes to it.
  void Emit(const std::string& name, const nlohmann::json& args);

  // The page started loading anew: its subscriptions and pending answers are gone.
  void Reset();

  // No page exists (the view was released or its process died): from now on the
  // events nobody listens for are held for the next page, a bounded number.
  void Hold();
  // The next page listens: queues the current round (the box's text the back end
  // last put there, then each engine's newest entry of that round) and the held
  // events it listens for, drops the other held ones and ends the hold.
  void Replay();

  // The round the back end's next echo of a text belongs to (rounds are numbered
  // before their echo); entries of older rounds are not part of the current one.
  std::function<std::uint64_t()> roundNow;

  // What waits to reach the page, oldest first: as scripts, or as messages.
  std::vector<std::string> TakeScripts();
  std::vector<PageMessage> TakeMessages();

  bool Listening(const std::string& name) const;
  // How many texts the back end has put in the page's box so far.
  std::uint64_t Echoes() const;

  // Tracing: called once an answer, or an event for the page, has been queued.
  std::function<void(const std::string& method, bool ok)> onAnswered;
  std::function<void(const std::string& event)> onDelivered;

 private:
  void Answer(std::uint64_t generation, const Call& call, const Result<RawJson>& result);
  void Queue(PageMessage message);  // mu_ held
  void Record(const std::string& name, const nlohmann::json& args);  // mu_ held

  MethodTable methods_;
  Spawn spawn_;
  Wake wake_;
  mutable std::mutex mu_;
  std::set<std::string> listening_;
  std::vector<nlohmann::json> heldNotices_;
  std::deque<PageMessage> queue_;
  std::uint64_t generation_ = 0;
  // The current round: the echo's arguments, its round, each engine's newest entry.
  nlohmann::json echo_;
  std::uint64_t echoRound_ = 0;
  std::uint64_t echoes_ = 0;
  std::map<std::string, nlohmann::json> answers_;
  bool holding_ = false;
  std::vector<std::pair<std::string, nlohmann::json>> held_;
};

}  // namespace vesk::shell

// The compositor connection: data-control for PRIMARY and the clipboard, the
// foreign-toplevel list for the focused application.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "backend/common/log.h"
#include "backend/pkg/wayland/wayland.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace vesk::wayland {

// Only the first entry of GDK_BACKEND counts: "wayland,x11" and "*" give true, "x11,wayland" gives
// false although wayland is listed. An unset or empty GDK_BACKEND leaves the answer to
// WAYLAND_DISPLAY, which must be set and not empty.
bool ActiveFor(const char* waylandDisplay, const char* gdkBackend) {
  if (!waylandDisplay || !*waylandDisplay) return false;
  if (!gdkBackend || !*gdkBackend) return true;
  std::string_view first(gdkBackend);
  first = first.substr(0, first.find(','));
  return first == "wayland" || first == "*";
}

bool Active() { return ActiveFor(std::getenv("WAYLAND_DISPLAY"), std::getenv("GDK_BACKEND")); }

namespace {

// The text types owners offer, best first.
constexpr std::array<std::string_view, 5> kTextTypes = {
    "text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "TEXT", "STRING"};
// The most a selection is read: more than the longest text handed out.
constexpr std::size_t kReadCap = 4u << 20;

// One selection offer, filled type by type as the compositor announces it. Its address is the
// listener's data pointer, so it must stay where it is in offers_ until the proxy is destroyed.
struct Offer {
  zwlr_data_control_offer_v1* proxy = nullptr;
  std::vector<std::string> types;
};

// pendingActivated collects what a state event says; activated takes it over when the done event
// closes the batch.
struct Toplevel {
  zwlr_foreign_toplevel_handle_v1* proxy = nullptr;
  std::string appId, title;
  bool activated = false, pendingActivated = false;
};

// Reads fd to its end or until the deadline; nothing on time-out.
std::optional<std::string> ReadAll(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string out;
  char buf[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The time left is cut to whole milliseconds, so under 1 ms counts as timed out, and a zero
    // timeout returns nothing without reading. A time-out also drops what was read so far.
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return out;
    // Past kReadCap (4 MiB) the bytes are dropped but still read, so the writer can finish and the
    // end of the pipe is reached. With 10 bytes of room and 65536 read, 10 are kept.
    if (out.size() < kReadCap) out.append(buf, std::min<std::size_t>(n, kReadCap - out.size()));
  }
}

// Two kinds of thread meet here. Once Start has succeeded, Loop's thread does the dispatching, so
// the static On... handlers and the posted jobs run there one after another and share the proxies
// and offers without a lock. Callers reach that state through Call, which queues a job and waits,
// or read the few results published under mu_ or as atomics.
class WlConnection final : public Connection {
 public:
  explicit WlConnection(wl_display* display) : display_(display) {}

  // quit_ is set by a job so that the loop is woken and the flag stays on its own thread. The
  // proxies go after the join, when nothing dispatches to them any more, and the display they
  // belong to goes last.
  ~WlConnection() override {
    Post([this] { quit_ = true; });
    if (thread_.joinable()) thread_.join();
    for (auto& [proxy, offer] : offers_) zwlr_data_control_offer_v1_destroy(proxy);
    for (Toplevel* t : toplevels_) {
      zwlr_foreign_toplevel_handle_v1_destroy(t->proxy);
      delete t;
    }
    if (source_) zwlr_data_control_source_v1_destroy(source_);
    if (device_) zwlr_data_control_device_v1_destroy(device_);
    if (dataManager_) zwlr_data_control_manager_v1_destroy(dataManager_);
    if (toplevelManager_) zwlr_foreign_toplevel_manager_v1_destroy(toplevelManager_);
    if (seat_) wl_seat_destroy(seat_);
    if (registry_) wl_registry_destroy(registry_);
    if (wake_ >= 0) close(wake_);
    wl_display_disconnect(display_);
  }

  // Runs on the caller's thread; the handlers called during the round trips cannot race with Loop,
  // which starts at the very end. After false the object is only good for destruction, which copes
  // with whatever was made up to then.
  bool Start() {
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) return false;
    registry_ = wl_display_get_registry(display_);
    static const wl_registry_listener kRegistry = {OnGlobal, OnGlobalRemove};
    wl_registry_add_listener(registry_, &kRegistry, this);
    // The registry's globals arrive during this round trip, so the managers and the seat are known
    // before the device is asked for.
    if (wl_display_roundtrip(display_) < 0) return false;
    if (dataManager_ && seat_) {
      device_ = zwlr_data_control_manager_v1_get_data_device(dataManager_, seat_);
      static const zwlr_data_control_device_v1_listener kDevice = {
          OnDataOffer, OnSelection, OnDeviceFinished, OnPrimary};
      zwlr_data_control_device_v1_add_listener(device_, &kDevice, this);
    }
    if (toplevelManager_) {
      static const zwlr_foreign_toplevel_manager_v1_listener kManager = {OnToplevel,
                                                                          OnManagerFinished};
      zwlr_foreign_toplevel_manager_v1_add_listener(toplevelManager_, &kManager, this);
    }
    // The current selections and toplevels arrive before anyone asks.
    if (wl_display_roundtrip(display_) < 0 || wl_display_roundtrip(display_) < 0) return false;
    // device_ is tested rather than the manager, since OnDeviceFinished may have cleared it during
    // the round trips.
    dataControl_ = device_ != nullptr;
    toplevelsOk_ = toplevelManager_ != nullptr;
    thread_ = std::thread([this] { Loop(); });
    return true;
  }

  bool DataControl() const override { return dataControl_; }
  bool Toplevels() const override { return toplevelsOk_; }

  std::optional<std::string> ReadPrimary(std::chrono::milliseconds timeout) override {
    return Read(true, timeout);
  }
  std::optional<std::string> ReadClipboard(std::chrono::milliseconds timeout) override {
    return Read(false, timeout);
  }

  Error SetClipboard(const std::string& text, const std::string& mimeType) override {
    if (!dataControl_) return Error("this desktop does not let programs set the clipboard");
    // The text and type are captured by value because the job runs on another thread. False from
    // the job and no result at all (the thread has ended) give the caller the same error.
    auto done = Call<bool>([this, text, mimeType] {
      if (!device_) return false;
      auto* source = zwlr_data_control_manager_v1_create_data_source(dataManager_);
      static const zwlr_data_control_source_v1_listener kSource = {OnSend, OnCancelled};
      zwlr_data_control_source_v1_add_listener(source, &kSource, this);
      // A given type is offered alone; without one, the five text types are offered. The offers
      // must precede set_selection, as the protocol does not accept new types on a source already
      // in use.
      if (!mimeType.empty()) zwlr_data_control_source_v1_offer(source, mimeType.c_str());
      for (std::string_view type : kTextTypes)
        if (mimeType.empty()) zwlr_data_control_source_v1_offer(source, std::string(type).c_str());
      zwlr_data_control_device_v1_set_selection(device_, source);
      // The old source is destroyed only after the new one is set, so the clipboard is not left
      // empty in between.
      if (source_) zwlr_data_control_source_v1_destroy(source_);
      source_ = source;
      sourceText_ = std::make_shared<const std::string>(text);
      return true;
    });
    if (!done) return Error("the desktop's clipboard is gone");
    return Error();
  }

  std::uint64_t PrimaryChanges() const override {
    std::lock_guard lock(mu_);
    return primaryChanges_;
  }

  std::uint64_t WaitPrimary(std::uint64_t seen, std::stop_token stop) override {
    // Made before the lock is taken: a stop already requested runs it at once.
    std::stop_callback wake(stop, [this] {
      std::lock_guard l(mu_);
      changed_.notify_all();
    });
    // Declared after the stop callback and therefore released before it: the callback's destructor
    // waits for a running callback, which may itself be waiting for mu_.
    std::unique_lock lock(mu_);
    // A count that already differs returns at once, so a change between two calls is not missed:
    // with seen 3 and the count at 5, the answer is 5 without waiting.
    changed_.wait(lock, [&] { return stop.stop_requested() || primaryChanges_ != seen; });
    return primaryChanges_;
  }

  std::optional<Focus> Focused() const override {
    std::lock_guard lock(mu_);
    return focus_;
  }

 private:
  // Runs fn on the connection thread and waits for its result; nothing when the
  // thread has ended.
  template <class R>
  std::optional<R> Call(std::function<R()> fn) {
    // Shared because std::function needs a copyable callable and a packaged_task can only be
    // moved.
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    std::future<R> result = task->get_future();
    if (!Post([task] { (*task)(); })) return std::nullopt;
    return result.get();
  }

  // False means the job will never run. ended_ is tested under the lock with which Loop sets it
  // and takes the last jobs, so a job accepted here is in a batch that Loop still runs.
  bool Post(std::function<void()> job) {
    {
      std::lock_guard lock(jobsMu_);
      if (ended_) return false;
      jobs_.push_back(std::move(job));
    }
    // Wakes the poll in Loop. Several posts may add up in the eventfd before it is read; one
    // wake-up then serves them all, as Loop takes the whole queue.
    std::uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
    return true;
  }

  std::optional<std::string> Read(bool primary, std::chrono::milliseconds timeout) {
    if (!dataControl_) return std::nullopt;
    // The receive request goes out on the connection thread; the owner writes
    // into the pipe while this thread reads it.
    auto fd = Call<int>([this, primary]() -> int {
      Offer* offer = primary ? primaryOffer_ : clipboardOffer_;
      if (!offer) return -2;
      // Searching our list for the owner's types keeps our order of preference: an owner offering
      // "STRING" and then "text/plain" is asked for "text/plain".
      auto type = std::find_first_of(kTextTypes.begin(), kTextTypes.end(), offer->types.begin(),
                                     offer->types.end());
      if (type == kTextTypes.end()) return -2;
      int p[2];
      if (pipe2(p, O_CLOEXEC) != 0) return -1;
      zwlr_data_control_offer_v1_receive(offer->proxy, std::string(*type).c_str(), p[1]);
      // The request holds its own duplicate of the descriptor. Ours must be closed, or ReadAll
      // would never see the end of the pipe and would run into its time-out.
      close(p[1]);
      return p[0];
    });
    if (!fd || *fd == -1) return std::nullopt;
    if (*fd == -2) return std::string();
    auto text = ReadAll(*fd, timeout);
    close(*fd);
    return text;
  }

  // Each turn sends what is queued, sleeps until the compositor or a Post wakes it, dispatches
  // events and then runs the jobs. It ends when a job sets quit_ or the connection fails.
  void Loop() {
    const int fd = wl_display_get_fd(display_);
    while (!quit_) {
      while (wl_display_prepare_read(display_) != 0) wl_display_dispatch_pending(display_);
      wl_display_flush(display_);
      pollfd p[2] = {{fd, POLLIN, 0}, {wake_, POLLIN, 0}};
      int r = poll(p, 2, -1);
      // A successful prepare_read must be matched by either a read or a cancel, so a turn woken by
      // wake_ alone, or by a failed poll, cancels.
      if (r > 0 && (p[0].revents & POLLIN)) {
        if (wl_display_read_events(display_) < 0) break;
      } else {
        wl_display_cancel_read(display_);
      }
      if (r > 0 && (p[0].revents & (POLLERR | POLLHUP))) break;
      if (wl_display_dispatch_pending(display_) < 0) break;
      // Resets the eventfd before the queue is taken. A job posted after the swap signals it
      // again, so the next poll returns at once instead of leaving that job waiting.
      std::uint64_t n;
      (void)!read(wake_, &n, sizeof n);
      std::vector<std::function<void()>> jobs;
      {
        std::lock_guard lock(jobsMu_);
        jobs.swap(jobs_);
      }
      // Run without jobsMu_, so other threads can go on posting meanwhile. The flush below sends
      // the requests the jobs made, such as the receive a reader is waiting on.
      for (auto& job : jobs) job();
      wl_display_flush(display_);
    }
    if (!quit_) log::Line("wayland:", "the compositor connection ended");
    std::vector<std::function<void()>> left;
    {
      std::lock_guard lock(jobsMu_);
      ended_ = true;
      left.swap(jobs_);
    }
    // Waiting callers get their answers (a closed connection reads nothing).
    dataControl_ = false;
    for (auto& job : left) job();
  }

  // Points current, one of the two selection slots, at proxy's offer, or at nothing for a null or
  // unknown proxy. The slot is changed before the old offer is compared with both, so an offer
  // still held by either one is kept.
  void Replace(Offer*& current, zwlr_data_control_offer_v1* proxy) {
    Offer* next = nullptr;
    if (proxy) {
      auto it = offers_.find(proxy);
      if (it != offers_.end()) next = &it->second;
    }
    Offer* old = current;
    current = next;
    if (old && old != primaryOffer_ && old != clipboardOffer_) {
      zwlr_data_control_offer_v1_destroy(old->proxy);
      offers_.erase(old->proxy);
    }
  }

  static void OnGlobal(void* self, wl_registry* registry, uint32_t name, const char* interface,
                       uint32_t version) {
    auto* c = static_cast<WlConnection*>(self);
    std::string_view i(interface);
    // The first seat is taken and later ones are ignored. Version 1 is enough, as the seat only
    // serves to get the data device.
    if (i == wl_seat_interface.name && !c->seat_) {
      c->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (i == zwlr_data_control_manager_v1_interface.name && version >= 2) {
      // Version 2 brings PRIMARY, the reason to use it at all.
      c->dataManager_ = static_cast<zwlr_data_control_manager_v1*>(
          wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 2));
    } else if (i == zwlr_foreign_toplevel_manager_v1_interface.name) {
      c->toplevelManager_ = static_cast<zwlr_foreign_toplevel_manager_v1*>(
          wl_registry_bind(registry, name, &zwlr_foreign_toplevel_manager_v1_interface,
                           std::min<uint32_t>(version, 3)));
    }
  }
  static void OnGlobalRemove(void*, wl_registry*, uint32_t) {}

  static void OnDataOffer(void* self, zwlr_data_control_device_v1*,
                          zwlr_data_control_offer_v1* proxy) {
    auto* c = static_cast<WlConnection*>(self);
    // A map's elements do not move when others are added or removed, so the address handed to the
    // listener stays good until Replace erases the entry.
    Offer& offer = c->offers_[proxy];
    offer.proxy = proxy;
    static const zwlr_data_control_offer_v1_listener kOffer = {OnOfferType};
    zwlr_data_control_offer_v1_add_listener(proxy, &kOffer, &offer);
  }
  static void OnOfferType(void* offer, zwlr_data_control_offer_v1*, const char* type) {
    static_cast<Offer*>(offer)->types.emplace_back(type);
  }
  static void OnSelection(void* self, zwlr_data_control_device_v1*,
                          zwlr_data_control_offer_v1* proxy) {
    auto* c = static_cast<WlConnection*>(self);
    c->Replace(c->clipboardOffer_, proxy);
  }
  static void OnPrimary(void* self, zwlr_data_control_device_v1*,
                        zwlr_data_control_offer_v1* proxy) {
    auto* c = static_cast<WlConnection*>(self);
    c->Replace(c->primaryOffer_, proxy);
    if (!proxy) return;  // cleared: nothing new to read
    std::lock_guard lock(c->mu_);
    // Raised after the slot has been replaced. A woken waiter that reads at once gets the new
    // offer, as its read is a job that runs after this handler.
    ++c->primaryChanges_;
    c->changed_.notify_all();
  }
  static void OnDeviceFinished(void* self, zwlr_data_control_device_v1*) {
    auto* c = static_cast<WlConnection*>(self);
    c->dataControl_ = false;
    zwlr_data_control_device_v1_destroy(c->device_);
    c->device_ = nullptr;
  }

  // The type asked for is ignored, since each one offered stands for the same bytes. A request for
  // a source that is no longer current is answered by closing fd, which the reader sees as an
  // empty text.
  static void OnSend(void* self, zwlr_data_control_source_v1* source, const char*, int32_t fd) {
    auto* c = static_cast<WlConnection*>(self);
    if (source != c->source_ || !c->sourceText_) {
      close(fd);
      return;
    }
    // A slow reader must not hold up the connection.
    std::thread([text = c->sourceText_, fd] {
      std::size_t off = 0;
      while (off < text->size()) {
        ssize_t n = write(fd, text->data() + off, text->size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        off += static_cast<std::size_t>(n);
      }
      close(fd);
    }).detach();
  }
  // The compositor has no more use for this source, for instance because another client took the
  // clipboard. The text is dropped only if the source is still the current one.
  static void OnCancelled(void* self, zwlr_data_control_source_v1* source) {
    auto* c = static_cast<WlConnection*>(self);
    zwlr_data_control_source_v1_destroy(source);
    if (source == c->source_) {
      c->source_ = nullptr;
      c->sourceText_.reset();
    }
  }

  static void OnToplevel(void* self, zwlr_foreign_toplevel_manager_v1*,
                         zwlr_foreign_toplevel_handle_v1* proxy) {
    auto* c = static_cast<WlConnection*>(self);
    auto* t = new Toplevel{proxy};
    c->toplevels_.push_back(t);
    static const zwlr_foreign_toplevel_handle_v1_listener kHandle = {
        OnTitle, OnAppId, OnOutput, OnOutput, OnState, OnDone, OnClosed, OnParent};
    zwlr_foreign_toplevel_handle_v1_add_listener(proxy, &kHandle, c);
  }
  static void OnManagerFinished(void* self, zwlr_foreign_toplevel_manager_v1*) {
    static_cast<WlConnection*>(self)->toplevelsOk_ = false;
  }
  Toplevel* Find(zwlr_foreign_toplevel_handle_v1* proxy) {
    for (Toplevel* t : toplevels_)
      if (t->proxy == proxy) return t;
    return nullptr;
  }
  static void OnTitle(void* self, zwlr_foreign_toplevel_handle_v1* h, const char* title) {
    if (Toplevel* t = static_cast<WlConnection*>(self)->Find(h)) t->title = title;
  }
  static void OnAppId(void* self, zwlr_foreign_toplevel_handle_v1* h, const char* appId) {
    if (Toplevel* t = static_cast<WlConnection*>(self)->Find(h)) t->appId = appId;
  }
  static void OnOutput(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
  // The event carries the full list of states, so the flag starts from false and a list without
  // the activated entry means deactivated.
  static void OnState(void* self, zwlr_foreign_toplevel_handle_v1* h, wl_array* state) {
    Toplevel* t = static_cast<WlConnection*>(self)->Find(h);
    if (!t) return;
    t->pendingActivated = false;
    const auto* v = static_cast<const uint32_t*>(state->data);
    for (std::size_t i = 0; i < state->size / sizeof(uint32_t); ++i)
      if (v[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) t->pendingActivated = true;
  }
  // Publishes a finished batch. When focus moves from A to B and B's done comes first, focus_
  // becomes B; A's later done finds focused_ is no longer A and leaves it alone.
  static void OnDone(void* self, zwlr_foreign_toplevel_handle_v1* h) {
    auto* c = static_cast<WlConnection*>(self);
    Toplevel* t = c->Find(h);
    if (!t) return;
    t->activated = t->pendingActivated;
    std::lock_guard lock(c->mu_);
    if (t->activated) {
      c->focused_ = t;
      c->focus_ = Focus{t->appId, t->title};
    } else if (c->focused_ == t) {
      c->focused_ = nullptr;
      c->focus_.reset();
    }
  }
  static void OnClosed(void* self, zwlr_foreign_toplevel_handle_v1* h) {
    auto* c = static_cast<WlConnection*>(self);
    Toplevel* t = c->Find(h);
    if (!t) return;
    {
      std::lock_guard lock(c->mu_);
      // Forgotten before the delete, so that a new Toplevel at the same address is not taken for
      // the focused one.
      if (c->focused_ == t) {
        c->focused_ = nullptr;
        c->focus_.reset();
      }
    }
    std::erase(c->toplevels_, t);
    zwlr_foreign_toplevel_handle_v1_destroy(h);
    delete t;
  }
  static void OnParent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}

  wl_display* display_;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  zwlr_data_control_manager_v1* dataManager_ = nullptr;
  zwlr_data_control_device_v1* device_ = nullptr;
  zwlr_foreign_toplevel_manager_v1* toplevelManager_ = nullptr;
  std::atomic<bool> dataControl_{false};
  std::atomic<bool> toplevelsOk_{false};

  // Connection thread only.
  std::map<zwlr_data_control_offer_v1*, Offer> offers_;
  Offer* primaryOffer_ = nullptr;
  Offer* clipboardOffer_ = nullptr;
  zwlr_data_control_source_v1* source_ = nullptr;
  std::shared_ptr<const std::string> sourceText_;
  std::vector<Toplevel*> toplevels_;
  Toplevel* focused_ = nullptr;  // compared only; its strings are copied into focus_
  bool quit_ = false;

  // Guards primaryChanges_ and focus_, which callers read from their own threads.
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::uint64_t primaryChanges_ = 0;
  std::optional<Focus> focus_;

  // Guards jobs_ and ended_, apart from mu_, so that posting does not contend with the readers of
  // the published state.
  std::mutex jobsMu_;
  std::vector<std::function<void()>> jobs_;
  bool ended_ = false;
  int wake_ = -1;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<Connection> Connect() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return nullptr;
  // The connection owns the display from here on, so a failed Start disconnects it when c goes out
  // of scope.
  auto c = std::make_unique<WlConnection>(display);
  if (!c->Start()) {
    log::Line("wayland:", "the compositor did not answer");
    return nullptr;
  }
  return c;
}

Connection* Shared() {
  // Made once, even when several threads ask together, and never destroyed. A null is kept too: a
  // compositor that could not be reached is not tried again.
  static Connection* const shared = Active() ? Connect().release() : nullptr;
  return shared;
}

}  // namespace vesk::wayland

// The CLIPBOARD selection, on two connections of our own: one reads on the
// caller's thread with a deadline, the other owns the selection and serves it
// from a background thread until another client takes it. A third follows the
// owner changes of PRIMARY (XFixes), so a capture knows whether it is new.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <vector>
#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>

#include "backend/common/log.h"
#include "backend/pkg/pasteboard/pasteboard.h"
#include "backend/pkg/pasteboard/pasteboard_wayland.h"
#include "backend/platform/x11/x11util_x11.h"

namespace vesk::pasteboard {
namespace {

using SteadyClock = std::chrono::steady_clock;

// An owner that does not answer within this time counts as having no text.
constexpr auto kAnswerDeadline = std::chrono::milliseconds(300);
// An incremental transfer may take longer, but a capture must stay near one second.
constexpr auto kTransferDeadline = std::chrono::milliseconds(700);
// Enough for the longest text the clipboard hands out (1,048,576 UTF-16 units).
constexpr std::size_t kMaxTransfer = 4u << 20;
// A clipboard holding more than this in all its formats is put back as text only.
constexpr std::size_t kMaxSaved = 16u << 20;

std::string Latin1ToUtf8(const std::string& in) {
  std::string out;
  for (unsigned char c : in) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string Utf8ToLatin1(const std::string& in) {
  std::string out;
  for (std::size_t i = 0; i < in.size();) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    char32_t cp = c & (0x3F >> (len - 1));
    for (int k = 1; k < len && i + k < in.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(in[i + k]) & 0x3F);
    out += cp <= 0xFF ? static_cast<char>(cp) : '?';
    i += len;
  }
  return out;
}

// Waits for the next event that pred accepts, dropping others, until deadline.
// The deadline is checked after every event: another client can keep the queue
// full (any client may change a property of our window).
template <class Pred>
bool WaitEvent(Display* dpy, XEvent& ev, SteadyClock::time_point deadline, Pred pred) {
  for (;;) {
    while (XPending(dpy)) {
      XNextEvent(dpy, &ev);
      if (pred(ev)) return true;
      if (SteadyClock::now() >= deadline) return false;
    }
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (left.count() <= 0) return false;
    pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(left.count()) + 1);
  }
}

class X11Clipboard final : public Clipboard {
 public:
  std::string GetText() override { return ReadText().value_or(std::string()); }

  std::optional<std::string> ReadText() override {
    std::lock_guard lock(readMu_);
    if (!ConnectReader()) return std::string();
    Window owner = XGetSelectionOwner(rd_, clipboard_);
    if (owner == None) return std::string();
    {
      std::lock_guard own(ownMu_);
      if (owning_ && owner == owin_) return Normalise(text_);
    }
    return ReadFrom(clipboard_);
  }

  std::optional<Primary> TakePrimary() override {
    std::optional<bool> fresh = monitor_.Take();
    if (!fresh) return std::nullopt;
    std::lock_guard lock(readMu_);
    Primary primary{std::string(), *fresh};
    if (!ConnectReader() || XGetSelectionOwner(rd_, XA_PRIMARY) == None) return primary;
    primary.text = ReadFrom(XA_PRIMARY).value_or(std::string());
    return primary;
  }

  Error SetContent(const std::string& text) override {
    // A text with a NUL cannot be handed out; the clipboard is emptied all the same.
    bool convertible = text.find('\0') == std::string::npos;
    Error err = Own(convertible ? text : std::string(), std::string());
    if (!convertible) return Error("failed to convert given string: invalid argument");
    return err;
  }

  Error SetImage(const std::string& png) override { return Own(std::string(), png); }

  std::optional<Saved> Save() override {
    std::lock_guard lock(readMu_);
    if (!ConnectReader()) return std::nullopt;
    Window owner = XGetSelectionOwner(rd_, clipboard_);
    if (owner == None) return Saved();
    {
      // Our own content is put back through SetContent.
      std::lock_guard own(ownMu_);
      if (owning_ && owner == owin_) return std::nullopt;
    }
    std::optional<Raw> list = ConvertRaw(clipboard_, targets_);
    Saved saved;
    std::size_t total = 0;
    if (list && list->type == XA_ATOM && list->format == 32) {
      const auto* atoms = reinterpret_cast<const long*>(list->data.data());
      for (std::size_t i = 0; i < list->data.size() / sizeof(long); ++i) {
        const Atom target = static_cast<Atom>(atoms[i]);
        std::string name = AtomName(rd_, target);
        if (name.empty() || IsMetaTarget(name)) continue;
        std::optional<Raw> raw = ConvertRaw(clipboard_, target);
        if (frozen_ || abandoned_) break;
        if (!raw || raw->type == None) continue;
        total += raw->data.size();
        if (total > kMaxSaved) break;
        saved.push_back({std::move(name), AtomName(rd_, raw->type), raw->format, std::move(raw->data)});
      }
    }
    const bool whole = !frozen_ && !abandoned_ && total <= kMaxSaved;
    if (frozen_ || abandoned_) DropReader();
    if (!whole || saved.empty()) return std::nullopt;
    return saved;
  }

  Error Restore(const Saved& saved) override {
    std::string text;
    for (const Format& f : saved)
      if (f.target == "UTF8_STRING") text = Normalise(f.data);
    return Own(std::move(text), std::string(), saved);
  }

  // Hands the content to the owner thread and waits until it owns the clipboard.
  Error Own(std::string text, std::string png, Saved formats = {}) {
    std::unique_lock lock(ownMu_);
    if (!StartServer()) return {};
    std::uint64_t ticket = ++requested_;
    want_ = std::move(text);
    wantPng_ = std::move(png);
    wantFormats_ = std::move(formats);
    lock.unlock();
    char c = 1;
    (void)!write(wake_[1], &c, 1);
    lock.lock();
    bool answered =
        done_.wait_for(lock, std::chrono::seconds(2), [&] { return served_ >= ticket; });
    if (!answered || !lastOwned_)
      return Error("failed to set text to clipboard: another client holds the selection");
    return {};
  }

  // Ends the owner thread and waits for it. libX11 frees its global locks in a
  // library destructor when the process exits, so the thread must be out of Xlib
  // by then; a later SetContent reports that the selection was not taken.
  void StopServer() {
    std::unique_lock lock(ownMu_);
    if (!server_.joinable() || server_.get_id() == std::this_thread::get_id()) return;
    stop_ = true;
    char c = 1;
    (void)!write(wake_[1], &c, 1);
    // An X server that stopped answering must not hold up the exit: the thread
    // is then left running, as the clipboard lives as long as the process.
    if (done_.wait_for(lock, std::chrono::seconds(1), [&] { return stopped_; })) {
      lock.unlock();
      server_.join();
    }
  }

 private:
  bool ConnectReader() {
    if (rd_) return true;
    rd_ = x11::OpenDisplay();
    if (!rd_) return false;
    InternAtoms(rd_);
    rwin_ = XCreateSimpleWindow(rd_, DefaultRootWindow(rd_), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(rd_, rwin_, PropertyChangeMask);
    frozen_ = false;
    abandoned_ = false;
    return true;
  }

  // The selection's text, under readMu_ on a connected reader; nothing when its
  // owner did not answer in time.
  std::optional<std::string> ReadFrom(Atom selection) {
    auto text = Convert(selection, utf8_);
    if (!text && !frozen_) {
      if (auto latin = Convert(selection, XA_STRING)) text = Latin1ToUtf8(*latin);
    }
    if (frozen_ || abandoned_) DropReader();
    if (frozen_) return std::nullopt;
    return text ? Normalise(*text) : std::string();
  }

  // After an owner failed to answer, its late replies must not be taken for the
  // answers to later requests: a fresh connection starts clean.
  void DropReader() {
    XCloseDisplay(rd_);
    rd_ = nullptr;
  }

  static std::string AtomName(Display* dpy, Atom atom) {
    if (atom == None) return {};
    x11::ErrorTrap trap(dpy);
    char* name = XGetAtomName(dpy, atom);
    trap.Sync();
    if (!name) return {};
    std::string out(name);
    XFree(name);
    return out;
  }

  // Targets that describe the selection or act on it, rather than hold content.
  static bool IsMetaTarget(const std::string& name) {
    for (const char* meta : {"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS", "DELETE",
                             "INSERT_SELECTION", "INSERT_PROPERTY"})
      if (name == meta) return true;
    return false;
  }

  void InternAtoms(Display* dpy) {
    targets_ = XInternAtom(dpy, "TARGETS", False);
    clipboard_ = XInternAtom(dpy, "CLIPBOARD", False);
    utf8_ = XInternAtom(dpy, "UTF8_STRING", False);
    incr_ = XInternAtom(dpy, "INCR", False);
    prop_ = XInternAtom(dpy, "VESK_CLIPBOARD", False);
  }

  std::optional<std::string> Convert(Atom selection, Atom target) {
    std::optional<Raw> raw = ConvertRaw(selection, target);
    if (!raw) return std::nullopt;
    if (raw->type != target && !(target == utf8_ && raw->type == XA_STRING)) return std::nullopt;
    return raw->type == XA_STRING && target == utf8_ ? Latin1ToUtf8(raw->data) : raw->data;
  }

  // The selection's content in a target as the owner sends it.
  struct Raw {
    Atom type = None;
    int format = 8;
    std::string data;
  };
  std::optional<Raw> ConvertRaw(Atom selection, Atom target) {
    XDeleteProperty(rd_, rwin_, prop_);
    XConvertSelection(rd_, selection, target, prop_, rwin_, CurrentTime);
    XFlush(rd_);
    XEvent ev;
    bool got = WaitEvent(rd_, ev, SteadyClock::now() + kAnswerDeadline, [&](const XEvent& e) {
      return e.type == SelectionNotify && e.xselection.requestor == rwin_;
    });
    if (!got) {
      frozen_ = true;
      return std::nullopt;
    }
    if (ev.xselection.property == None) return std::nullopt;
    Raw raw;
    if (!ReadProperty(raw.type, raw.data, &raw.format)) return std::nullopt;
    if (raw.type == incr_) {
      std::optional<std::string> all = ReadIncremental();
      if (!all) return std::nullopt;
      return Raw{target, 8, std::move(*all)};
    }
    return raw;
  }

  // Reads and deletes the transfer property (deleting it asks an incremental owner
  // for the next piece).
  bool ReadProperty(Atom& type, std::string& data, int* formatOut = nullptr) {
    int format;
    unsigned long count, after;
    unsigned char* bytes = nullptr;
    // At most what a text can use: an owner may put any amount in the property.
    if (XGetWindowProperty(rd_, rwin_, prop_, 0, kMaxTransfer / 4, True, AnyPropertyType, &type,
                           &format, &count, &after, &bytes) != Success)
      return false;
    if (formatOut) *formatOut = format;
    std::size_t unit = format == 32 ? sizeof(long) : format / 8;
    if (bytes) {
      data.assign(reinterpret_cast<char*>(bytes), count * unit);
      XFree(bytes);
    }
    return type != None;
  }

  std::optional<std::string> ReadIncremental() {
    std::string all;
    auto end = SteadyClock::now() + kTransferDeadline;
    for (;;) {
      XEvent ev;
      auto deadline = std::min(end, SteadyClock::now() + kAnswerDeadline);
      bool got = WaitEvent(rd_, ev, deadline, [&](const XEvent& e) {
        return e.type == PropertyNotify && e.xproperty.window == rwin_ &&
               e.xproperty.atom == prop_ && e.xproperty.state == PropertyNewValue;
      });
      if (!got) {
        frozen_ = true;
        return std::nullopt;
      }
      Atom type;
      std::string piece;
      if (!ReadProperty(type, piece)) continue;
      if (piece.empty()) return all;
      all += piece;
      if (all.size() >= kMaxTransfer) {
        // The rest would be cut anyway; abandoning the transfer needs a fresh connection.
        abandoned_ = true;
        return all;
      }
    }
  }

  bool StartServer() {
    if (od_) return true;
    if (serverTried_) return false;
    serverTried_ = true;
    od_ = x11::OpenDisplay();
    if (!od_) return false;
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
      XCloseDisplay(od_);
      od_ = nullptr;
      return false;
    }
    Display* dpy = od_;
    sclipboard_ = XInternAtom(dpy, "CLIPBOARD", False);
    sutf8_ = XInternAtom(dpy, "UTF8_STRING", False);
    stargets_ = XInternAtom(dpy, "TARGETS", False);
    spng_ = XInternAtom(dpy, "image/png", False);
    stimestamp_ = XInternAtom(dpy, "TIMESTAMP", False);
    sstamp_ = XInternAtom(dpy, "VESK_TIMESTAMP", False);
    owin_ = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(dpy, owin_, PropertyChangeMask);
    monitor_.Ignore(owin_);
    long max = XExtendedMaxRequestSize(dpy);
    if (max == 0) max = XMaxRequestSize(dpy);
    maxProperty_ = static_cast<std::size_t>(max) * 4 - 1024;
    XFlush(dpy);
    server_ = std::thread([this] { Serve(); });
    return true;
  }

  void Serve() {
    std::uint64_t pendingTicket = 0;
    std::string pendingText, pendingPng;
    Saved pendingFormats;
    for (;;) {
      while (XPending(od_)) {
        XEvent ev;
        XNextEvent(od_, &ev);
        if (ev.type == PropertyNotify && ev.xproperty.window == owin_ &&
            ev.xproperty.atom == sstamp_ && pendingTicket) {
          TakeOwnership(ev.xproperty.time, pendingTicket, std::move(pendingText),
                        std::move(pendingPng), std::move(pendingFormats));
          pendingTicket = 0;
        } else if (ev.type == SelectionClear && ev.xselectionclear.selection == sclipboard_) {
          std::lock_guard lock(ownMu_);
          owning_ = false;
          text_.clear();
          png_.clear();
          formats_.clear();
        } else if (ev.type == SelectionRequest) {
          Answer(ev.xselectionrequest);
        }
      }
      pollfd fds[2] = {{ConnectionNumber(od_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
      poll(fds, 2, -1);
      if (fds[1].revents & POLLIN) {
        char buf[64];
        while (read(wake_[0], buf, sizeof buf) > 0) {
        }
        std::lock_guard lock(ownMu_);
        if (stop_) {
          stopped_ = true;
          done_.notify_all();
          return;
        }
        if (requested_ > served_ && requested_ != pendingTicket) {
          pendingTicket = requested_;
          pendingText = want_;
          pendingPng = wantPng_;
          pendingFormats = wantFormats_;
          // Ownership needs a real server time, which a property change reports.
          XChangeProperty(od_, owin_, sstamp_, XA_INTEGER, 32, PropModeAppend, nullptr, 0);
          XFlush(od_);
        }
      }
    }
  }

  void TakeOwnership(Time time, std::uint64_t ticket, std::string text, std::string png,
                     const Saved& saved) {
    std::vector<Served> formats;
    for (const Format& f : saved)
      formats.push_back({XInternAtom(od_, f.target.c_str(), False),
                         XInternAtom(od_, f.type.c_str(), False), f.bits, f.data});
    XSetSelectionOwner(od_, sclipboard_, owin_, time);
    bool owned = XGetSelectionOwner(od_, sclipboard_) == owin_;
    std::lock_guard lock(ownMu_);
    if (owned) {
      owning_ = true;
      ownTime_ = time;
      text_ = std::move(text);
      png_ = std::move(png);
      formats_ = std::move(formats);
    }
    lastOwned_ = owned;
    served_ = ticket;
    done_.notify_all();
  }

  void Answer(const XSelectionRequestEvent& req) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = req.display;
    reply.requestor = req.requestor;
    reply.selection = req.selection;
    reply.target = req.target;
    reply.time = req.time;
    reply.property = None;
    Atom property = req.property == None ? req.target : req.property;

    std::string text, png;
    std::vector<Served> formats;
    bool owning;
    Time since;
    {
      std::lock_guard lock(ownMu_);
      text = text_;
      png = png_;
      formats = formats_;
      owning = owning_;
      since = ownTime_;
    }
    x11::ErrorTrap trap(od_);
    bool current = req.time == CurrentTime || req.time >= since;
    const bool ours = owning && current && req.selection == sclipboard_ && req.owner == owin_;
    if (ours && !formats.empty() && req.target != stimestamp_) {
      // Content put back as it was: every format the earlier owner offered.
      if (req.target == stargets_) {
        std::vector<Atom> list = {stargets_, stimestamp_};
        for (const Served& f : formats) list.push_back(f.target);
        XChangeProperty(od_, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(list.data()),
                        static_cast<int>(list.size()));
        reply.property = property;
      }
      for (const Served& f : formats) {
        if (f.target != req.target || f.data.size() > maxProperty_) continue;
        const std::size_t unit = f.bits == 32 ? sizeof(long) : f.bits == 16 ? 2 : 1;
        XChangeProperty(od_, req.requestor, property, f.type, f.bits == 32 || f.bits == 16 ? f.bits : 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(f.data.data()),
                        static_cast<int>(f.data.size() / unit));
        reply.property = property;
        break;
      }
    } else if (ours) {
      if (req.target == stargets_) {
        // An image is offered as PNG only, a text as text only.
        Atom list[] = {stargets_, stimestamp_, sutf8_, XA_STRING};
        if (!png.empty()) list[2] = spng_;
        XChangeProperty(od_, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(list), png.empty() ? 4 : 3);
        reply.property = property;
      } else if (req.target == spng_ && !png.empty()) {
        if (png.size() <= maxProperty_) {
          XChangeProperty(od_, req.requestor, property, spng_, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(png.data()),
                          static_cast<int>(png.size()));
          reply.property = property;
        }
      } else if (req.target == stimestamp_) {
        long t = static_cast<long>(since);
        XChangeProperty(od_, req.requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&t), 1);
        reply.property = property;
      } else if (png.empty() && (req.target == sutf8_ || req.target == XA_STRING)) {
        std::string bytes = req.target == sutf8_ ? text : Utf8ToLatin1(text);
        if (bytes.size() <= maxProperty_) {
          XChangeProperty(od_, req.requestor, property, req.target, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
          reply.property = property;
        }
      }
    }
    if (trap.Sync() != 0) reply.property = None;
    XEvent out{};
    out.xselection = reply;
    XSendEvent(od_, req.requestor, False, NoEventMask, &out);
    trap.Sync();
  }

  // Follows the owner changes of PRIMARY and CLIPBOARD on a connection and thread
  // of its own.
  class Monitor {
   public:
    ~Monitor() { Stop(); }

    // Whether PRIMARY changed owner since the last call; nothing when XFixes is
    // missing. Events the server sent before the call are counted first.
    std::optional<bool> Take() {
      std::unique_lock lock(mu_);
      if (!Start()) return std::nullopt;
      const std::uint64_t ticket = ++asked_;
      lock.unlock();
      char c = 1;
      (void)!write(wake_[1], &c, 1);
      lock.lock();
      synced_.wait_for(lock, std::chrono::milliseconds(200), [&] { return answered_ >= ticket; });
      const bool fresh = changes_ != taken_;
      taken_ = changes_;
      return fresh;
    }

    void Stop() {
      std::unique_lock lock(mu_);
      if (!thread_.joinable()) return;
      stop_ = true;
      char c = 1;
      (void)!write(wake_[1], &c, 1);
      if (synced_.wait_for(lock, std::chrono::seconds(1), [&] { return stopped_; })) {
        lock.unlock();
        thread_.join();
      }
    }

    // Under mu_: opens the connection and starts following, once.
    bool Start() {
      if (dpy_) return true;
      if (tried_) return false;
      tried_ = true;
      dpy_ = x11::OpenDisplay();
      int event = 0, error = 0;
      if (!dpy_ || !XFixesQueryExtension(dpy_, &event, &error) ||
          pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        if (dpy_) XCloseDisplay(dpy_);
        dpy_ = nullptr;
        return false;
      }
      event_ = event;
      int major = 0, minor = 0;
      XFixesQueryVersion(dpy_, &major, &minor);
      XFixesSelectSelectionInput(dpy_, DefaultRootWindow(dpy_), XA_PRIMARY,
                                 XFixesSetSelectionOwnerNotifyMask |
                                     XFixesSelectionWindowDestroyNotifyMask |
                                     XFixesSelectionClientCloseNotifyMask);
      clipboard_ = XInternAtom(dpy_, "CLIPBOARD", False);
      XFixesSelectSelectionInput(dpy_, DefaultRootWindow(dpy_), clipboard_,
                                 XFixesSetSelectionOwnerNotifyMask);
      XSync(dpy_, False);
      thread_ = std::thread([this] { Follow(); });
      return true;
    }

    // The owner changes our own windows make are no copy key.
    void Ignore(Window own) {
      std::lock_guard lock(mu_);
      own_.push_back(own);
    }
    void OnCopiedTwice(std::function<void()> f) {
      std::lock_guard lock(mu_);
      copiedTwice_ = std::move(f);
    }

   private:
    // Counts a PRIMARY change; tells a second CLIPBOARD take soon after the first.
    // Returns the call to make once mu_ is let go.
    std::function<void()> Note(const XEvent& ev) {
      if (ev.type != event_ + XFixesSelectionNotify) return {};
      const auto& sel = reinterpret_cast<const XFixesSelectionNotifyEvent&>(ev);
      if (sel.selection == XA_PRIMARY) {
        ++changes_;
        return {};
      }
      if (sel.selection != clipboard_ || sel.owner == None ||
          std::find(own_.begin(), own_.end(), sel.owner) != own_.end())
        return {};
      const bool twice = lastCopy_ && sel.timestamp - lastCopy_ <= static_cast<Time>(kCopyTwice.count());
      lastCopy_ = twice ? 0 : sel.timestamp;
      return twice ? copiedTwice_ : std::function<void()>();
    }

    void Follow() {
      for (;;) {
        while (XPending(dpy_)) {
          XEvent ev;
          XNextEvent(dpy_, &ev);
          std::function<void()> call;
          {
            std::lock_guard lock(mu_);
            call = Note(ev);
          }
          if (call) call();
        }
        {
          std::lock_guard lock(mu_);
          if (syncing_ > answered_) {
            answered_ = syncing_;
            synced_.notify_all();
          }
        }
        pollfd fds[2] = {{ConnectionNumber(dpy_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        poll(fds, 2, -1);
        if (!(fds[1].revents & POLLIN)) continue;
        char buf[64];
        while (read(wake_[0], buf, sizeof buf) > 0) {
        }
        std::lock_guard lock(mu_);
        if (stop_) {
          stopped_ = true;
          synced_.notify_all();
          return;
        }
        // Everything the server sent before now is in the queue after a round trip;
        // the loop above takes it, and then the answer is given.
        XSync(dpy_, False);
        syncing_ = asked_;
        if (!XPending(dpy_)) {
          answered_ = asked_;
          synced_.notify_all();
        }
      }
    }

    std::mutex mu_;
    std::condition_variable synced_;
    Display* dpy_ = nullptr;
    int event_ = 0;
    bool tried_ = false;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    std::uint64_t changes_ = 0, taken_ = 0, asked_ = 0, answered_ = 0, syncing_ = 0;
    Atom clipboard_ = 0;
    std::vector<Window> own_;
    Time lastCopy_ = 0;
    std::function<void()> copiedTwice_;
    bool stop_ = false, stopped_ = false;
  };

 public:
  // Starts following PRIMARY, so that the first capture already knows.
  void StartFollowing() { (void)monitor_.Take(); }
  void OnCopiedTwice(std::function<void()> copiedTwice) override {
    monitor_.OnCopiedTwice(std::move(copiedTwice));
  }
  void StopMonitor() { monitor_.Stop(); }

 private:
  Monitor monitor_;

  // Reader connection, used under readMu_.
  std::mutex readMu_;
  Display* rd_ = nullptr;
  Window rwin_ = 0;
  bool frozen_ = false;
  bool abandoned_ = false;  // a transfer left unfinished on purpose
  Atom clipboard_ = 0, utf8_ = 0, incr_ = 0, prop_ = 0, targets_ = 0;

  // Owner connection: set up under ownMu_, then used only by the server thread.
  std::mutex ownMu_;
  std::condition_variable done_;
  Display* od_ = nullptr;
  Window owin_ = 0;
  bool serverTried_ = false;
  int wake_[2] = {-1, -1};
  std::size_t maxProperty_ = 0;
  Atom sclipboard_ = 0, sutf8_ = 0, stargets_ = 0, stimestamp_ = 0, sstamp_ = 0, spng_ = 0;
  std::thread server_;
  // Shared with the server thread under ownMu_.
  std::uint64_t requested_ = 0, served_ = 0;
  std::string want_, wantPng_;
  Saved wantFormats_;
  struct Served {
    Atom target, type;
    int bits;
    std::string data;
  };
  std::vector<Served> formats_;
  bool lastOwned_ = false;
  bool owning_ = false;
  bool stop_ = false, stopped_ = false;
  Time ownTime_ = 0;
  std::string text_, png_;
};

}  // namespace

std::unique_ptr<Clipboard> NewNative() {
  // A Wayland desktop with data-control serves both selections to any client;
  // without it the X clipboard (through XWayland) is the one left.
  if (wayland::Connection* c = wayland::Shared(); c && c->DataControl()) return NewWayland(*c);
  // Native() makes one and keeps it; its owner thread must be out of Xlib when the
  // process exits.
  auto clipboard = std::make_unique<X11Clipboard>();
  static X11Clipboard* const first = clipboard.get();
  static const int stopAtExit = std::atexit([] {
    first->StopServer();
    first->StopMonitor();
  });
  clipboard->StartFollowing();
  (void)stopAtExit;
  return clipboard;
}

}  // namespace vesk::pasteboard

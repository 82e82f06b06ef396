// The clipboard on X11: the CLIPBOARD selection, through XCB.
//
// The display connection is the handle. The change count counts XFixes
// selection-owner notifications of CLIPBOARD (and each new connection, since
// a new display may hold anything). On X the owner keeps the data: while we
// own CLIPBOARD we answer other clients' SelectionRequests from what we
// wrote (TARGETS, UTF8_STRING for text, text/uri-list for files), in INCR
// steps when the data exceeds the core request size, and read our own
// content back from there. Reading another owner's content converts TARGETS,
// then text/uri-list or UTF8_STRING, accepting INCR transfers.
//
// The server may keep us waiting for as long as it likes (another client's
// server grab) and nothing here waits for it without a limit: the display is
// opened on a thread of its own (xcb waits for the connection setup without
// one), awaited kAnswerTimeout at a time and taken up whenever it is there,
// one opening at a time; every answer is awaited kAnswerTimeout, and a late
// one throws Stalled, which costs the handle. The sync thread's stop ends
// every wait at once.
#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mavu_base/error.hpp"
#include "mavu_base/utf8.hpp"
#include "mavu_core/clipboard_backend.hpp"
#include "mavu_x11/wait.hpp"

namespace mavu_core::clipboard {

namespace {

using Clock = std::chrono::steady_clock;
using mavu_base::Error;

// Longest wait for one answer of the server or of another client
// (SelectionNotify, INCR chunk), and for an opening of the display.
constexpr auto kAnswerTimeout = std::chrono::seconds(1);
// The server's answers while a display is opened, all together.
constexpr auto kOpenLimit = std::chrono::seconds(5);
// A stop is a plain flag: waits look at it this often.
constexpr auto kStopCheck = std::chrono::milliseconds(10);
// Longest whole read of another owner's content.
constexpr auto kReadTimeout = std::chrono::seconds(5);
// An INCR transfer we serve is dropped when its requestor stays silent this long.
constexpr auto kServeIdle = std::chrono::seconds(5);
// Reads stop here; longer texts are never passed on anyway.
constexpr size_t kTextReadLimit = kMaxText + 1;
constexpr size_t kUriListReadLimit = size_t{16} << 20;
constexpr size_t kTargetsReadLimit = 4096;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using XPtr = std::unique_ptr<T, FreeDeleter>;
using Event = XPtr<xcb_generic_event_t>;

std::string x_error_text(const xcb_generic_error_t& e) {
  static constexpr const char* kNames[] = {
      "Success",   "BadRequest", "BadValue", "BadWindow", "BadPixmap", "BadAtom",
      "BadCursor", "BadFont",    "BadMatch", "BadDrawable", "BadAccess", "BadAlloc",
      "BadColor",  "BadGC",      "BadIDChoice", "BadName", "BadLength", "BadImplementation"};
  std::string name = e.error_code < std::size(kNames) ? kNames[e.error_code] : "error";
  return "X error " + name + " (" + std::to_string(e.error_code) + ") in request " +
         std::to_string(e.major_code) + "." + std::to_string(e.minor_code);
}

// Text as UTF-8: each byte that does not start a valid sequence becomes U+FFFD.
std::string lossy_utf8(std::string s) {
  if (mavu_base::utf8::valid(s)) return s;
  return mavu_base::utf8::lossy(s);
}

// What we serve while we own CLIPBOARD.
struct Owned {
  Clip clip;
  xcb_atom_t type;                          // UTF8_STRING or text/uri-list
  std::shared_ptr<const std::string> data;  // its bytes
  xcb_timestamp_t since = 0;
};

// One INCR transfer to a requestor.
struct Transfer {
  xcb_atom_t type;
  std::shared_ptr<const std::string> data;
  size_t offset = 0;
  Clock::time_point last;
};

struct Property {
  xcb_atom_t type = XCB_NONE;
  uint8_t format = 0;
  std::string bytes;
  bool more = false;  // the property held more than was read
};

struct Atoms {
  xcb_atom_t clipboard, targets, utf8, uri_list, incr, property, stamp;
};

// An open display and what its opening set up: our window, the atoms, the
// XFixes event code. Owns the connection.
struct Link {
  xcb_connection_t* c = nullptr;
  xcb_window_t window = XCB_NONE;
  Atoms atoms{};
  uint8_t xfixes_event = 0;
  size_t chunk_limit = 0;
  Link() = default;
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  ~Link() {
    if (c) xcb_disconnect(c);
  }
};

// The answer to request `seq` by `deadline`: its reply (the caller frees
// it), or null when the server refused the request. Throws Stalled when it
// is late or `stop` is set, and mavu_x11::ConnectionLost when the
// connection broke.
void* await_answer(xcb_connection_t* c, unsigned int seq, Clock::time_point deadline, const std::atomic<bool>* stop) {
  void* r = nullptr;
  switch (mavu_x11::await(c, seq, deadline, stop, &r)) {
    case mavu_x11::Got::Reply:
      return r;
    case mavu_x11::Got::Refused:
      return nullptr;
    case mavu_x11::Got::Late:
      xcb_discard_reply(c, seq);
      throw Stalled("the X server does not answer");
    case mavu_x11::Got::Stopped:
      break;
  }
  xcb_discard_reply(c, seq);
  throw Stalled("the clipboard is closing");
}

// On a thread of its own (see the top of the file).
std::shared_ptr<Link> open_link(const std::string& display) {
  auto link = std::make_shared<Link>();
  const xcb_screen_t* screen = mavu_x11::open_display(display, link->c);
  xcb_connection_t* c = link->c;
  // The core limit: serving in INCR steps above it needs no BIG-REQUESTS.
  link->chunk_limit = size_t{xcb_get_setup(c)->maximum_request_length} * 4 - 32;
  const auto deadline = Clock::now() + kOpenLimit;

  // xcb asks for an extension's opcode at its first request and waits for
  // the answer without a limit: asked for now, and at hand after the sync.
  xcb_prefetch_extension_data(c, &xcb_xfixes_id);
  const char* names[] = {"CLIPBOARD", "TARGETS", "UTF8_STRING", "text/uri-list", "INCR", "MAVU_SELECTION",
                         "MAVU_TIMESTAMP"};
  xcb_intern_atom_cookie_t cookies[std::size(names)];
  for (size_t i = 0; i < std::size(names); ++i)
    cookies[i] = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(names[i])), names[i]);
  std::free(await_answer(c, xcb_get_input_focus(c).sequence, deadline, nullptr));
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_xfixes_id);
  mavu_x11::check(c);
  if (!ext || !ext->present) throw Error("the X server has no XFixes extension");
  XPtr<xcb_xfixes_query_version_reply_t> version(static_cast<xcb_xfixes_query_version_reply_t*>(
      await_answer(c, xcb_xfixes_query_version(c, 5, 0).sequence, deadline, nullptr)));
  if (!version) throw Error("the X server has no XFixes extension");
  link->xfixes_event = ext->first_event + XCB_XFIXES_SELECTION_NOTIFY;
  xcb_atom_t got[std::size(names)];
  for (size_t i = 0; i < std::size(names); ++i) {
    XPtr<xcb_intern_atom_reply_t> r(
        static_cast<xcb_intern_atom_reply_t*>(await_answer(c, cookies[i].sequence, deadline, nullptr)));
    if (!r) throw Error(std::string("cannot intern atom ") + names[i]);
    got[i] = r->atom;
  }
  link->atoms = Atoms{got[0], got[1], got[2], got[3], got[4], got[5], got[6]};

  link->window = xcb_generate_id(c);
  uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  auto create = xcb_create_window_checked(c, XCB_COPY_FROM_PARENT, link->window, screen->root, -10, -10, 1, 1, 0,
                                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  auto select = xcb_xfixes_select_selection_input_checked(
      c, link->window, link->atoms.clipboard,
      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
  // Requests without a reply are answered once a later one is.
  std::free(await_answer(c, xcb_get_input_focus(c).sequence, deadline, nullptr));
  for (auto cookie : {create, select}) {
    void* r = nullptr;
    xcb_generic_error_t* err = nullptr;
    if (xcb_poll_for_reply(c, cookie.sequence, &r, &err) && err) {
      XPtr<xcb_generic_error_t> e(err);
      throw Error(x_error_text(*err));
    }
    std::free(r);
  }
  mavu_x11::check(c);
  return link;
}

class X11Pasteboard final : public Pasteboard {
 public:
  X11Pasteboard(std::shared_ptr<Link> link, std::shared_ptr<uint64_t> counter, const std::atomic<bool>* stop)
      : link_(std::move(link)),
        c_(link_->c),
        counter_(std::move(counter)),
        stop_(stop),
        window_(link_->window),
        atoms_(link_->atoms),
        xfixes_event_(link_->xfixes_event),
        chunk_limit_(link_->chunk_limit) {
    ++*counter_;
  }
  X11Pasteboard(const X11Pasteboard&) = delete;
  X11Pasteboard& operator=(const X11Pasteboard&) = delete;

  uint64_t change_count() override {
    pump();
    return *counter_;
  }

  std::optional<Clip> read() override {
    pump();
    if (owned_) return owned_->clip;
    auto owner = get_owner();
    if (owner == XCB_NONE || owner == window_) return std::nullopt;
    auto deadline = Clock::now() + kReadTimeout;
    bool uris = false, text = true;
    if (auto targets = convert(atoms_.targets, kTargetsReadLimit, deadline);
        targets && targets->format == 32 && targets->type == XCB_ATOM_ATOM) {
      text = false;
      for (size_t i = 0; i + 4 <= targets->bytes.size(); i += 4) {
        xcb_atom_t a;
        std::memcpy(&a, targets->bytes.data() + i, 4);
        uris |= a == atoms_.uri_list;
        text |= a == atoms_.utf8;
      }
    }
    // Owners that do not answer TARGETS are still asked for text.
    if (uris) {
      if (auto list = convert(atoms_.uri_list, kUriListReadLimit, deadline)) {
        auto paths = file_paths_of_uri_list(list->bytes);
        if (!paths.empty()) return Clip::Files{std::move(paths)};
      }
    }
    if (text) {
      if (auto t = convert(atoms_.utf8, kTextReadLimit, deadline)) return Clip::Text{lossy_utf8(std::move(t->bytes))};
    }
    return std::nullopt;
  }

  void write_text(const std::string& text) override {
    take(Owned{Clip::Text{text}, atoms_.utf8, std::make_shared<const std::string>(text)});
  }

  void write_files(const std::vector<std::filesystem::path>& paths) override {
    check();
    xcb_set_selection_owner(c_, XCB_NONE, atoms_.clipboard, XCB_CURRENT_TIME);
    owned_.reset();
    // A round trip, so the clipboard is cleared for every other client before a
    // failure below is reported (a flush alone only queues the request).
    get_owner();
    auto files = resolve_files(paths);
    if (files.empty()) throw Error("none of the files can be put on the clipboard");
    std::string list;
    for (auto& f : files) list += file_uri(f) + "\r\n";
    take(Owned{Clip::Files{std::move(files)}, atoms_.uri_list, std::make_shared<const std::string>(std::move(list))});
  }

  int wait_fd() const override { return xcb_get_file_descriptor(c_); }
  void serve() override { pump(); }

 private:
  void check() const {
    if (int e = xcb_connection_has_error(c_)) throw Error("X connection lost: " + mavu_x11::connection_error_text(e));
  }

  // Handles every event that has arrived.
  void pump() {
    check();
    while (Event ev{xcb_poll_for_event(c_)}) handle(*ev);
    check();
    prune();
    xcb_flush(c_);
  }

  // Waits for an event that `want` accepts, handling all others on the way;
  // nothing when `deadline` passes first.
  template <class F>
  Event wait_for(F&& want, Clock::time_point deadline) {
    xcb_flush(c_);
    for (;;) {
      Event ev{xcb_poll_for_event(c_)};
      if (ev) {
        handle(*ev);
        if (want(*ev)) return ev;
        continue;
      }
      check();
      if (stop_ && stop_->load()) throw Stalled("the clipboard is closing");
      auto now = Clock::now();
      if (now >= deadline) return nullptr;
      pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::min<Clock::duration>(deadline - now, kStopCheck));
      ::poll(&p, 1, static_cast<int>(ms.count()));
    }
  }

  void handle(const xcb_generic_event_t& ev) {
    uint8_t type = ev.response_type & 0x7f;
    if (type == 0) return;  // an error of an unchecked request (a requestor gone meanwhile)
    if (type == xfixes_event_) {
      auto& n = reinterpret_cast<const xcb_xfixes_selection_notify_event_t&>(ev);
      if (n.selection == atoms_.clipboard) ++*counter_;
      return;
    }
    switch (type) {
      case XCB_SELECTION_REQUEST:
        answer(reinterpret_cast<const xcb_selection_request_event_t&>(ev));
        break;
      case XCB_SELECTION_CLEAR: {
        auto& e = reinterpret_cast<const xcb_selection_clear_event_t&>(ev);
        // A clear older than our latest take belongs to an earlier ownership.
        if (owned_ && e.selection == atoms_.clipboard && e.owner == window_ &&
            static_cast<int32_t>(e.time - owned_->since) >= 0)
          owned_.reset();
        break;
      }
      case XCB_PROPERTY_NOTIFY: {
        auto& e = reinterpret_cast<const xcb_property_notify_event_t&>(ev);
        if (e.window != window_ && e.state == XCB_PROPERTY_DELETE) next_chunk(e.window, e.atom);
        break;
      }
      default:
        break;
    }
  }

  void answer(const xcb_selection_request_event_t& r) {
    xcb_atom_t property = r.property != XCB_NONE ? r.property : r.target;  // obsolete requestors
    bool ok = false;
    if (owned_ && r.selection == atoms_.clipboard && r.owner == window_) {
      if (r.target == atoms_.targets) {
        xcb_atom_t list[] = {atoms_.targets, owned_->type};
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, r.requestor, property, XCB_ATOM_ATOM, 32, 2, list);
        ok = true;
      } else if (r.target == owned_->type) {
        send(r.requestor, property, owned_->type, owned_->data);
        ok = true;
      }
    }
    char buf[32] = {};
    xcb_selection_notify_event_t n{};
    n.response_type = XCB_SELECTION_NOTIFY;
    n.time = r.time;
    n.requestor = r.requestor;
    n.selection = r.selection;
    n.target = r.target;
    n.property = ok ? property : XCB_NONE;
    std::memcpy(buf, &n, sizeof n);
    xcb_send_event(c_, 0, r.requestor, XCB_EVENT_MASK_NO_EVENT, buf);
  }

  void send(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type, std::shared_ptr<const std::string> data) {
    if (data->size() <= chunk_limit_) {
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, requestor, property, type, 8,
                          static_cast<uint32_t>(data->size()), data->data());
      return;
    }
    // INCR: the requestor deletes the property for each next chunk, so we
    // watch its window before telling it the transfer is there.
    uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c_, requestor, XCB_CW_EVENT_MASK, &mask);
    uint32_t size = static_cast<uint32_t>(data->size());
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, requestor, property, atoms_.incr, 32, 1, &size);
    transfers_[{requestor, property}] = Transfer{type, std::move(data), 0, Clock::now()};
  }

  void next_chunk(xcb_window_t requestor, xcb_atom_t property) {
    auto it = transfers_.find({requestor, property});
    if (it == transfers_.end()) return;
    auto& t = it->second;
    size_t n = std::min(chunk_limit_, t.data->size() - t.offset);
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, requestor, property, t.type, 8, static_cast<uint32_t>(n),
                        t.data->data() + t.offset);
    t.last = Clock::now();
    if (n == 0) {  // the zero-length chunk ends the transfer
      end_transfer(it);
      return;
    }
    t.offset += n;
  }

  void end_transfer(std::map<std::pair<xcb_window_t, xcb_atom_t>, Transfer>::iterator it) {
    xcb_window_t w = it->first.first;
    transfers_.erase(it);
    bool more = std::any_of(transfers_.begin(), transfers_.end(), [w](auto& kv) { return kv.first.first == w; });
    if (!more) {
      uint32_t none = XCB_EVENT_MASK_NO_EVENT;
      xcb_change_window_attributes(c_, w, XCB_CW_EVENT_MASK, &none);
    }
  }

  void prune() {
    auto now = Clock::now();
    for (auto it = transfers_.begin(); it != transfers_.end();) {
      auto next = std::next(it);
      if (now - it->second.last > kServeIdle) end_transfer(it);
      it = next;
    }
  }

  xcb_atom_t get_owner() {
    const auto seq = xcb_get_selection_owner(c_, atoms_.clipboard).sequence;
    XPtr<xcb_get_selection_owner_reply_t> r(
        static_cast<xcb_get_selection_owner_reply_t*>(await_answer(c_, seq, Clock::now() + kAnswerTimeout, stop_)));
    if (!r) throw Error("the X server refused GetSelectionOwner");
    return r->owner;
  }

  // A server timestamp: the time of a PropertyNotify we cause on our window.
  xcb_timestamp_t server_time() {
    xcb_change_property(c_, XCB_PROP_MODE_APPEND, window_, atoms_.stamp, XCB_ATOM_STRING, 8, 0, nullptr);
    auto ev = wait_for(
        [&](const xcb_generic_event_t& e) {
          if ((e.response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
          auto& p = reinterpret_cast<const xcb_property_notify_event_t&>(e);
          return p.window == window_ && p.atom == atoms_.stamp;
        },
        Clock::now() + kAnswerTimeout);
    if (!ev) throw Stalled("the X server does not answer");
    return reinterpret_cast<const xcb_property_notify_event_t&>(*ev).time;
  }

  void take(Owned owned) {
    check();
    auto t = server_time();
    xcb_set_selection_owner(c_, window_, atoms_.clipboard, t);
    if (get_owner() != window_) throw Error("the X server did not give us the CLIPBOARD selection");
    owned.since = t;
    owned_ = std::move(owned);
  }

  std::optional<Property> get_property(size_t limit) {
    uint32_t units = static_cast<uint32_t>(std::min<size_t>((limit + 3) / 4, UINT32_MAX));
    const auto seq = xcb_get_property(c_, 1, window_, atoms_.property, XCB_GET_PROPERTY_TYPE_ANY, 0, units).sequence;
    XPtr<xcb_get_property_reply_t> r(
        static_cast<xcb_get_property_reply_t*>(await_answer(c_, seq, Clock::now() + kAnswerTimeout, stop_)));
    if (!r || r->type == XCB_NONE) return std::nullopt;
    Property p;
    p.type = r->type;
    p.format = r->format;
    auto* v = static_cast<const char*>(xcb_get_property_value(r.get()));
    p.bytes.assign(v, static_cast<size_t>(xcb_get_property_value_length(r.get())));
    if (p.bytes.size() > limit) p.bytes.resize(limit);
    p.more = r->bytes_after > 0;
    // A property read in part is not deleted by the read.
    if (p.more) xcb_delete_property(c_, window_, atoms_.property);
    return p;
  }

  // Asks the owner for `target`; nothing when it refuses or does not answer.
  std::optional<Property> convert(xcb_atom_t target, size_t limit, Clock::time_point deadline) {
    xcb_delete_property(c_, window_, atoms_.property);
    xcb_convert_selection(c_, window_, atoms_.clipboard, target, atoms_.property, XCB_CURRENT_TIME);
    auto ev = wait_for(
        [&](const xcb_generic_event_t& e) {
          if ((e.response_type & 0x7f) != XCB_SELECTION_NOTIFY) return false;
          auto& n = reinterpret_cast<const xcb_selection_notify_event_t&>(e);
          return n.requestor == window_ && n.selection == atoms_.clipboard && n.target == target;
        },
        std::min(deadline, Clock::now() + kAnswerTimeout));
    if (!ev) {
      // An owner that does not answer refuses; a server that does not is stalled.
      std::free(await_answer(c_, xcb_get_input_focus(c_).sequence, Clock::now() + kAnswerTimeout, stop_));
      return std::nullopt;
    }
    if (reinterpret_cast<const xcb_selection_notify_event_t&>(*ev).property == XCB_NONE) return std::nullopt;
    auto p = get_property(limit);
    if (!p || p->type != atoms_.incr) return p;
    return read_incr(limit, deadline);
  }

  Property read_incr(size_t limit, Clock::time_point deadline) {
    Property out;
    for (;;) {
      auto ev = wait_for(
          [&](const xcb_generic_event_t& e) {
            if ((e.response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
            auto& p = reinterpret_cast<const xcb_property_notify_event_t&>(e);
            return p.window == window_ && p.atom == atoms_.property && p.state == XCB_PROPERTY_NEW_VALUE;
          },
          std::min(deadline, Clock::now() + kAnswerTimeout));
      // The owner may still write to our property: the connection is spent.
      if (!ev) throw Error("incremental transfer of the CLIPBOARD selection stalled");
      size_t room = limit > out.bytes.size() ? limit - out.bytes.size() : 0;
      auto chunk = get_property(std::max<size_t>(room, 4));
      if (!chunk) continue;
      if (chunk->bytes.empty() && !chunk->more) return out;  // the end
      out.type = chunk->type;
      out.format = chunk->format;
      out.bytes.append(chunk->bytes, 0, std::min(room, chunk->bytes.size()));
    }
  }

  std::shared_ptr<Link> link_;
  xcb_connection_t* c_;
  std::shared_ptr<uint64_t> counter_;
  const std::atomic<bool>* stop_;
  xcb_window_t window_;
  Atoms atoms_;
  uint8_t xfixes_event_;
  size_t chunk_limit_;
  std::optional<Owned> owned_;
  std::map<std::pair<xcb_window_t, xcb_atom_t>, Transfer> transfers_;
};

class X11Backend final : public Backend {
 public:
  explicit X11Backend(mavu_base::Env env) : env_(std::move(env)) {}
  std::unique_ptr<Pasteboard> open() override {
    auto display = env_.get("DISPLAY");
    if (!display || display->empty()) throw Error("no display: DISPLAY is not set");
    // An opening the server held up is waited for again, never started anew.
    if (!opening_) opening_.emplace([d = *display] { return open_link(d); });
    std::optional<std::shared_ptr<Link>> link;
    try {
      link = opening_->wait(Clock::now() + kAnswerTimeout, stop_);
    } catch (...) {
      opening_.reset();
      throw;
    }
    if (!link) throw Stalled("the X server of \"" + *display + "\" does not answer");
    opening_.reset();
    return std::make_unique<X11Pasteboard>(std::move(*link), counter_, stop_);
  }
  void stop_on(const std::atomic<bool>* stop) override { stop_ = stop; }

 private:
  mavu_base::Env env_;
  const std::atomic<bool>* stop_ = nullptr;
  std::optional<mavu_x11::Detached<std::shared_ptr<Link>>> opening_;
  // Shared by the handles one after the other, so a new connection never
  // repeats a count an earlier one reported.
  std::shared_ptr<uint64_t> counter_ = std::make_shared<uint64_t>(0);
};

}  // namespace

std::unique_ptr<Backend> create(const mavu_base::Env& env) { return std::make_unique<X11Backend>(env); }

}  // namespace mavu_core::clipboard

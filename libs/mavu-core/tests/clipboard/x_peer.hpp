/*
 * Keeps two X connections open side by side: one owns the selection and has its events read by the
 * serving thread, the other converts it and has its events read by the thread that calls paste(),
 * so the peer can even paste from itself. copy() fills the offer map under the mutex and then
 * claims ownership; the thread answers requests from that map and sends large data step by step as
 * the requestor deletes each chunk. paste() converts into one property on its own window, which it
 * empties with each read. The constructor resolves the atoms before the thread starts, and the
 * destructor joins the thread before it closes anything the thread uses.
 */
#pragma once
// Another X client on the test's display: it copies (owns CLIPBOARD and
// serves it, in INCR steps above 64 KiB, from a thread of its own) and pastes
// (converts CLIPBOARD, following INCR), as a program on the host would. It
// shares no code with the backend under test.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace clipboard_test {

class XPeer {
 public:
  // Data of exactly this size still goes whole. One byte more goes by INCR, as steps of 65536, 1
  // and 0 bytes.
  static constexpr size_t kChunk = 65536;

  struct Pasted {
    std::string type;
    std::string data;
    // True as soon as the owner answers with INCR. If the first chunk is then already empty, type
    // and data stay empty.
    bool incr = false;
  };

  explicit XPeer(const std::string& display) {
    // The serving window selects no events, since the X server sends SelectionRequest to the owner
    // whatever its mask. The pasting window needs PropertyChange to notice INCR chunks.
    serve_ = connect(display, serve_window_, 0);
    paste_ = connect(display, paste_window_, XCB_EVENT_MASK_PROPERTY_CHANGE);
    // atom() asks over paste_, so both connections must be up by now. Atoms belong to the server,
    // so they hold on serve_ as well.
    clipboard_ = atom("CLIPBOARD");
    targets_ = atom("TARGETS");
    incr_ = atom("INCR");
    property_ = atom("PEER_PASTE");
    if (::pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    // Started last, because serve_loop() reads the connection, atoms and pipe set up above.
    thread_ = std::thread([this] { serve_loop(); });
  }
  ~XPeer() {
    // The byte makes stop_[0] readable, which ends the thread's unlimited poll().
    char x = 0;
    (void)!::write(stop_[1], &x, 1);
    thread_.join();
    ::close(stop_[0]);
    ::close(stop_[1]);
    xcb_disconnect(serve_);
    xcb_disconnect(paste_);
  }
  XPeer(const XPeer&) = delete;
  XPeer& operator=(const XPeer&) = delete;

  // Takes CLIPBOARD offering these targets (name -> bytes, served with the
  // target as type) besides TARGETS.
  void copy(std::map<std::string, std::string> offers) {
    {
      // A transfer under way holds its own reference to the old data, so clearing the offers does
      // not cut it short.
      std::lock_guard lock(mu_);
      offers_.clear();
      for (auto& [name, data] : offers)
        offers_[atom(name)] = std::make_shared<const std::string>(std::move(data));
    }
    // The claim follows the offers, so the first request already finds them. The owner query on
    // the same connection is handled after the claim and also flushes it, so its reply shows
    // whether the claim took effect.
    xcb_set_selection_owner(serve_, serve_window_, clipboard_, XCB_CURRENT_TIME);
    if (owner_of(serve_) != serve_window_) throw std::runtime_error("peer could not take CLIPBOARD");
  }
  void copy_text(std::string text) { copy({{"UTF8_STRING", std::move(text)}}); }

  xcb_window_t owner() { return owner_of(paste_); }
  bool owns() { return owner() == serve_window_; }

  // Data transfers the peer finished serving (whole, or the last INCR step).
  uint64_t served() const { return served_.load(); }
  uint64_t served_incr() const { return served_incr_.load(); }

  std::optional<Pasted> paste(const std::string& target) {
    xcb_atom_t t = atom(target);
    // Removes what an earlier paste may have left, so that a stale value is not read as this
    // answer.
    xcb_delete_property(paste_, paste_window_, property_);
    xcb_convert_selection(paste_, paste_window_, clipboard_, t, property_, XCB_CURRENT_TIME);
    xcb_flush(paste_);
    // One limit of five seconds covers the whole paste, all INCR steps included.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Comparing the target skips a late answer to an earlier paste of another target.
    auto ev = wait_event(deadline, [&](xcb_generic_event_t* e) {
      return (e->response_type & 0x7f) == XCB_SELECTION_NOTIFY &&
             reinterpret_cast<xcb_selection_notify_event_t*>(e)->target == t;
    });
    if (!ev) throw std::runtime_error("no SelectionNotify for " + target);
    // Property None is the owner's refusal. An empty selection comes back as a Pasted with empty
    // data instead.
    if (reinterpret_cast<xcb_selection_notify_event_t*>(ev.get())->property == XCB_NONE) return std::nullopt;
    Pasted out;
    xcb_atom_t type;
    // The read also deletes the property, which for INCR tells the owner to send the first chunk.
    std::string first = take_property(type);
    if (type != incr_) {
      out.type = name_of(type);
      out.data = std::move(first);
      return out;
    }
    out.incr = true;
    for (;;) {
      // An owner that writes the INCR marker before it notifies raises the marker's own NewValue
      // event earlier, and the wait for SelectionNotify has dropped that one. The next NewValue is
      // therefore a chunk.
      auto pe = wait_event(deadline, [&](xcb_generic_event_t* e) {
        if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
        auto* p = reinterpret_cast<xcb_property_notify_event_t*>(e);
        return p->atom == property_ && p->state == XCB_PROPERTY_NEW_VALUE;
      });
      if (!pe) throw std::runtime_error("INCR transfer of " + target + " stalled");
      std::string chunk = take_property(type);
      if (chunk.empty()) return out;
      // The real type comes with the chunks, as the first property had the type INCR.
      out.type = name_of(type);
      out.data += chunk;
    }
  }

  // The names of the atoms of TARGETS.
  std::vector<std::string> targets() {
    auto p = paste("TARGETS");
    std::vector<std::string> names;
    if (!p) return names;
    // Atoms are four bytes each and an incomplete tail is ignored: 10 bytes give two names. memcpy
    // avoids reading an atom from an unaligned address.
    for (size_t i = 0; i + 4 <= p->data.size(); i += 4) {
      xcb_atom_t a;
      std::memcpy(&a, p->data.data() + i, 4);
      names.push_back(name_of(a));
    }
    return names;
  }

 private:
  template <class T>
  using Ptr = std::unique_ptr<T, decltype(&std::free)>;

  // Throws if the display cannot be reached; otherwise the caller owns the connection. The window
  // is not mapped and just gives the selection and its events an address.
  static xcb_connection_t* connect(const std::string& display, xcb_window_t& window, uint32_t mask) {
    int screen = 0;
    // No authority file: the test's Xvfb needs none, and libXau's reader is
    // not safe beside the backend's connects on the clipboard thread.
    xcb_auth_info_t no_auth{};
    xcb_connection_t* c = xcb_connect_to_display_with_auth_info(display.c_str(), &no_auth, &screen);
    if (xcb_connection_has_error(c)) throw std::runtime_error("peer cannot connect to " + display);
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, it.data->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
    return c;
  }

  // Creates the atom if the server does not know it yet; without a reply the result is XCB_NONE.
  xcb_atom_t atom(const std::string& name) {
    Ptr<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(paste_, xcb_intern_atom(paste_, 0, static_cast<uint16_t>(name.size()), name.c_str()),
                              nullptr),
        &std::free);
    return r ? r->atom : XCB_NONE;
  }

  std::string name_of(xcb_atom_t a) {
    Ptr<xcb_get_atom_name_reply_t> r(xcb_get_atom_name_reply(paste_, xcb_get_atom_name(paste_, a), nullptr),
                                     &std::free);
    if (!r) return "";
    return std::string(xcb_get_atom_name_name(r.get()), static_cast<size_t>(xcb_get_atom_name_name_length(r.get())));
  }

  xcb_window_t owner_of(xcb_connection_t* c) {
    Ptr<xcb_get_selection_owner_reply_t> r(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard_), nullptr), &std::free);
    return r ? r->owner : XCB_NONE;
  }

  // The length is in units of four bytes, so 1 << 24 reads up to 64 MiB. The server deletes the
  // property if this read reaches its end.
  std::string take_property(xcb_atom_t& type) {
    Ptr<xcb_get_property_reply_t> r(
        xcb_get_property_reply(
            paste_, xcb_get_property(paste_, 1, paste_window_, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 24),
            nullptr),
        &std::free);
    if (!r) throw std::runtime_error("GetProperty failed");
    type = r->type;
    return std::string(static_cast<const char*>(xcb_get_property_value(r.get())),
                       static_cast<size_t>(xcb_get_property_value_length(r.get())));
  }

  // Events that do not match are discarded, so waits must run in the order the events are due.
  // Returns null at the deadline or on a broken connection.
  template <class F>
  Ptr<xcb_generic_event_t> wait_event(std::chrono::steady_clock::time_point deadline, F want) {
    for (;;) {
      // Drains the queue before sleeping: xcb may have taken events off the socket while it waited
      // for a reply, and poll() would not report those.
      while (xcb_generic_event_t* e = xcb_poll_for_event(paste_)) {
        Ptr<xcb_generic_event_t> ev(e, &std::free);
        if (want(e)) return ev;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || xcb_connection_has_error(paste_)) return Ptr<xcb_generic_event_t>(nullptr, &std::free);
      pollfd p{xcb_get_file_descriptor(paste_), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    }
  }

  struct Transfer {
    xcb_atom_t type;
    std::shared_ptr<const std::string> data;
    size_t offset = 0;
  };

  void serve_loop() {
    for (;;) {
      while (xcb_generic_event_t* e = xcb_poll_for_event(serve_)) {
        Ptr<xcb_generic_event_t> ev(e, &std::free);
        handle(e);
      }
      // handle() leaves its answers in the output buffer; without this flush the requestor could
      // wait while the thread sleeps.
      xcb_flush(serve_);
      if (xcb_connection_has_error(serve_)) return;
      pollfd p[2] = {{xcb_get_file_descriptor(serve_), POLLIN, 0}, {stop_[0], POLLIN, 0}};
      ::poll(p, 2, -1);
      if (p[1].revents) return;
    }
  }

  void handle(xcb_generic_event_t* e) {
    // The top bit marks events sent by another client and is not part of the type.
    uint8_t type = e->response_type & 0x7f;
    if (type == XCB_SELECTION_REQUEST) {
      auto* r = reinterpret_cast<xcb_selection_request_event_t*>(e);
      xcb_atom_t prop = r->property;
      bool ok = false;
      std::lock_guard lock(mu_);
      if (r->target == targets_) {
        std::vector<xcb_atom_t> list{targets_};
        for (auto& kv : offers_) list.push_back(kv.first);
        xcb_change_property(serve_, XCB_PROP_MODE_REPLACE, r->requestor, prop, XCB_ATOM_ATOM, 32,
                            static_cast<uint32_t>(list.size()), list.data());
        ok = true;
      } else if (auto it = offers_.find(r->target); it != offers_.end()) {
        auto& data = it->second;
        if (data->size() > kChunk) {
          // Deletions on the requestor's window are reported to this connection once it selects
          // them. That has to precede the marker, or the first deletion could be missed.
          uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
          xcb_change_window_attributes(serve_, r->requestor, XCB_CW_EVENT_MASK, &mask);
          uint32_t size = static_cast<uint32_t>(data->size());
          xcb_change_property(serve_, XCB_PROP_MODE_REPLACE, r->requestor, prop, incr_, 32, 1, &size);
          transfers_[{r->requestor, prop}] = Transfer{r->target, data, 0};
        } else {
          xcb_change_property(serve_, XCB_PROP_MODE_REPLACE, r->requestor, prop, r->target, 8,
                              static_cast<uint32_t>(data->size()), data->data());
          ++served_;
        }
        ok = true;
      }
      xcb_selection_notify_event_t n{};
      n.response_type = XCB_SELECTION_NOTIFY;
      n.time = r->time;
      n.requestor = r->requestor;
      n.selection = r->selection;
      n.target = r->target;
      n.property = ok ? prop : XCB_NONE;
      // SendEvent takes 32 bytes, more than the notify structure holds, so the rest is padded with
      // zeros.
      char buf[32] = {};
      std::memcpy(buf, &n, sizeof n);
      xcb_send_event(serve_, 0, r->requestor, XCB_EVENT_MASK_NO_EVENT, buf);
    } else if (type == XCB_PROPERTY_NOTIFY) {
      auto* p = reinterpret_cast<xcb_property_notify_event_t*>(e);
      // The peer's own writes raise NewValue events here too; a deletion is what asks for the next
      // step.
      if (p->state != XCB_PROPERTY_DELETE) return;
      std::lock_guard lock(mu_);
      auto it = transfers_.find({p->window, p->atom});
      if (it == transfers_.end()) return;
      auto& t = it->second;
      // 150000 bytes go out as 65536, 65536, 18928 and 0. The empty step tells the requestor that
      // the data is complete, and then the transfer is dropped.
      size_t n = std::min(kChunk, t.data->size() - t.offset);
      xcb_change_property(serve_, XCB_PROP_MODE_REPLACE, p->window, p->atom, t.type, 8, static_cast<uint32_t>(n),
                          t.data->data() + t.offset);
      t.offset += n;
      if (n == 0) {
        transfers_.erase(it);
        ++served_incr_;
        ++served_;
      }
    }
  }

  xcb_connection_t* serve_ = nullptr;
  xcb_connection_t* paste_ = nullptr;
  xcb_window_t serve_window_ = 0, paste_window_ = 0;
  xcb_atom_t clipboard_ = 0, targets_ = 0, incr_ = 0, property_ = 0;
  int stop_[2] = {-1, -1};
  // Guards offers_ and transfers_, since copy() runs on the caller's thread and handle() on the
  // serving one.
  std::mutex mu_;
  std::map<xcb_atom_t, std::shared_ptr<const std::string>> offers_;
  std::map<std::pair<xcb_window_t, xcb_atom_t>, Transfer> transfers_;
  std::atomic<uint64_t> served_{0}, served_incr_{0};
  std::thread thread_;
};

}  // namespace clipboard_test

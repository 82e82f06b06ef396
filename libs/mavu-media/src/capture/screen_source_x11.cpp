// The X11 stand-in for the system's screen capture: RandR 1.5 monitors are
// the displays (main = the primary monitor, id = its first output, or its
// name atom for a monitor without outputs), a grabber thread per stream takes
// MIT-SHM GetImage of the monitor rectangle when XDamage tells of a change
// (every interval where the server has no XDamage), libyuv scales, and our
// BT.709 converter makes NV12. XFixes gives the pointer image.
#include <fcntl.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/uio.h>
#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <xcb/xfixes.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "mavu_base/error.hpp"
#include "mavu_base/log.hpp"
#include "mavu_media/capture.hpp"
#include "mavu_media/convert.hpp"
#include "mavu_media/pointer.hpp"
#include "mavu_media/screen_source.hpp"
#include "mavu_proto/text.hpp"
#include "mavu_x11/wait.hpp"

namespace mavu_media::macos::host {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kTarget = "mavu_media::macos::host";
constexpr auto kAnswerLimit = std::chrono::seconds(5);
// A frame, with the pointer drawn in, is awaited this long before it is
// skipped; a stop does not wait for it.
constexpr auto kFrameLimit = std::chrono::milliseconds(200);
// The pointer image is read every pass of the pointer thread; a pass waits
// no longer than this for it.
constexpr auto kCursorLimit = std::chrono::milliseconds(30);
// A pointer drawn into the picture is looked at as often as the pointer
// thread looks at its shape; a move or a new shape is a change.
constexpr auto kPointerPass = std::chrono::milliseconds(30);
// A display without a known rate is taken as refreshing at this one, as
// the real displays it stands in for do.
constexpr double kDefaultHz = 60;
// How late a wait on the server may wake (it counts in milliseconds).
constexpr auto kWakeSlack = std::chrono::milliseconds(2);

[[noreturn]] void refuse(const std::string& why) {
  throw mavu_proto::text::TextError(mavu_proto::text::Text("screen-recording-unavailable").with("error", why));
}

using mavu_x11::Got;
using mavu_x11::InFlight;

// Waits for one reply at most until the deadline; nothing on an X error.
// Every wait on the server is bounded: another client may hold a server
// grab for as long as it likes, and no thread of ours may wait that long.
template <class R>
R* wait_reply(xcb_connection_t* c, unsigned int seq, Clock::time_point deadline) {
  void* reply = nullptr;
  switch (mavu_x11::await(c, seq, deadline, nullptr, &reply)) {
    case Got::Reply: return static_cast<R*>(reply);
    case Got::Refused: return nullptr;
    default: xcb_discard_reply(c, seq); throw mavu_base::Error("screen capture did not answer");
  }
}

// Waits until the server has handled everything sent so far: a reply comes
// after those of earlier requests, so their answers are then at hand.
void sync_by(xcb_connection_t* c, Clock::time_point deadline) {
  std::free(wait_reply<xcb_get_input_focus_reply_t>(c, xcb_get_input_focus(c).sequence, deadline));
}

template <class R>
struct Reply {
  R* r = nullptr;
  ~Reply() { std::free(r); }
  R* operator->() const { return r; }
  explicit operator bool() const { return r != nullptr; }
};

xcb_extension_t dpms_ext = {"DPMS", 0};  // libxcb-dpms is not in our stack

struct Conn {
  xcb_connection_t* c = nullptr;
  xcb_screen_t* screen = nullptr;
  bool shm = false;
  bool xfixes = false;
  bool damage = false;
  // The source's pointer-image request still owed, taken out while awaited.
  std::mutex cursor_mu;
  InFlight cursor_owed;
  ~Conn() {
    if (c) xcb_disconnect(c);
  }
};

// What an opening of the display gives: the connection, or why there is none.
struct Opened {
  std::string why;  // the display cannot be opened
  // The connection, once: callers waiting for one opening race for it.
  std::unique_ptr<Conn> take() {
    std::lock_guard lock(mu);
    return std::move(conn);
  }
  std::mutex mu;
  std::unique_ptr<Conn> conn;
};

// Opens the display and learns its extensions; no connection when it cannot
// be opened, throws when the server does not answer by the deadline once
// connected. The connection setup itself waits unbounded (xcb has no limit
// for it, and a server grab holds it up): see open_async.
std::shared_ptr<Opened> open_display(const std::string& name) {
  auto opened = std::make_shared<Opened>();
  auto conn = std::make_unique<Conn>();
  int screen_number = 0;
  conn->c = mavu_x11::connect(name, &screen_number);
  auto deadline = Clock::now() + kAnswerLimit;
  conn->screen = xcb_connection_has_error(conn->c) ? nullptr : mavu_x11::screen_of(conn->c, screen_number);
  if (!conn->screen) {
    opened->why = "cannot open display \"" + name + "\"";
    return opened;
  }
  // xcb asks for an extension's opcode at its first request and waits for
  // the answer unbounded: ask for all of them now, within the deadline.
  xcb_connection_t* c = conn->c;
  for (xcb_extension_t* e : {&xcb_shm_id, &xcb_xfixes_id, &xcb_randr_id, &xcb_damage_id, &dpms_ext})
    xcb_prefetch_extension_data(c, e);
  sync_by(c, deadline);
  const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c, &xcb_shm_id);
  conn->shm = shm && shm->present;
  const xcb_query_extension_reply_t* xf = xcb_get_extension_data(c, &xcb_xfixes_id);
  if (xf && xf->present) {
    std::free(wait_reply<xcb_xfixes_query_version_reply_t>(c, xcb_xfixes_query_version(c, 4, 0).sequence, deadline));
    conn->xfixes = true;
  }
  const xcb_query_extension_reply_t* dm = xcb_get_extension_data(c, &xcb_damage_id);
  if (dm && dm->present) {
    // The server refuses damage requests of a client that has not told its version.
    Reply<xcb_damage_query_version_reply_t> v{
        wait_reply<xcb_damage_query_version_reply_t>(c, xcb_damage_query_version(c, 1, 1).sequence, deadline)};
    conn->damage = static_cast<bool>(v);
  }
  // The answers above may be a lost connection's nothing.
  mavu_x11::check(c);
  opened->conn = std::move(conn);
  return opened;
}

// An opening of the display on a thread of its own, so that callers wait
// for it with their own limits. Nobody waiting any more, it is released
// (and its connection closed) by that thread.
using Opening = mavu_x11::Detached<std::shared_ptr<Opened>>;

std::shared_ptr<Opening> open_async(const std::string& name) {
  return std::make_shared<Opening>([name] { return open_display(name); });
}

// Waits for the opening until the deadline. Throws when it is not done by
// then or the server failed once connected; `why` says why there is no
// connection.
std::unique_ptr<Conn> await_opening(const Opening& o, Clock::time_point deadline, std::string& why) {
  auto got = o.wait(deadline);
  if (!got) throw mavu_base::Error("screen capture did not answer");
  why = (*got)->why;
  return (*got)->take();
}

double mode_refresh(const xcb_randr_mode_info_t& m) {
  if (m.htotal == 0 || m.vtotal == 0) return 0;
  return static_cast<double>(m.dot_clock) / (static_cast<double>(m.htotal) * m.vtotal);
}

Shareable list_monitors(Conn& conn) {
  auto deadline = Clock::now() + kAnswerLimit;
  xcb_connection_t* c = conn.c;
  xcb_window_t root = conn.screen->root;
  Shareable out;
  auto ver = xcb_randr_query_version(c, 1, 5);
  Reply<xcb_randr_query_version_reply_t> v{wait_reply<xcb_randr_query_version_reply_t>(c, ver.sequence, deadline)};
  bool monitors = v && (v->major_version > 1 || v->minor_version >= 5);
  bool listed = false;  // RandR answered the monitor list (it may be empty: all asleep)
  if (monitors) {
    auto mc = xcb_randr_get_monitors(c, root, 1);
    Reply<xcb_randr_get_monitors_reply_t> m{wait_reply<xcb_randr_get_monitors_reply_t>(c, mc.sequence, deadline)};
    auto rc = xcb_randr_get_screen_resources_current(c, root);
    Reply<xcb_randr_get_screen_resources_current_reply_t> res{
        wait_reply<xcb_randr_get_screen_resources_current_reply_t>(c, rc.sequence, deadline)};
    listed = static_cast<bool>(m);
    if (m) {
      for (auto it = xcb_randr_get_monitors_monitors_iterator(m.r); it.rem; xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* mi = it.data;
        SourceDisplay d;
        int n = xcb_randr_monitor_info_outputs_length(mi);
        const xcb_randr_output_t* outs = xcb_randr_monitor_info_outputs(mi);
        d.id = n > 0 ? outs[0] : mi->name;
        d.bounds = Rect{static_cast<double>(mi->x), static_cast<double>(mi->y), static_cast<double>(mi->width),
                        static_cast<double>(mi->height)};
        d.mode_w = mi->width;
        d.mode_h = mi->height;
        if (n > 0 && res) {
          auto oc = xcb_randr_get_output_info(c, outs[0], res->config_timestamp);
          Reply<xcb_randr_get_output_info_reply_t> o{wait_reply<xcb_randr_get_output_info_reply_t>(c, oc.sequence, deadline)};
          if (o && o->crtc) {
            auto cc = xcb_randr_get_crtc_info(c, o->crtc, res->config_timestamp);
            Reply<xcb_randr_get_crtc_info_reply_t> ci{wait_reply<xcb_randr_get_crtc_info_reply_t>(c, cc.sequence, deadline)};
            if (ci) {
              auto* modes = xcb_randr_get_screen_resources_current_modes(res.r);
              int nm = xcb_randr_get_screen_resources_current_modes_length(res.r);
              for (int i = 0; i < nm; ++i)
                if (modes[i].id == ci->mode) d.refresh_hz = mode_refresh(modes[i]);
            }
          }
        }
        // The primary monitor is the main display; without one, the first.
        if (d.refresh_hz <= 0) d.refresh_hz = kDefaultHz;
        if (mi->primary || out.displays.empty()) out.main_id = d.id;
        out.displays.push_back(d);
      }
    }
  }
  if (!listed) {
    // No RandR 1.5: the whole root is the one display.
    SourceDisplay d;
    d.id = root;
    d.bounds = Rect{0, 0, static_cast<double>(conn.screen->width_in_pixels),
                    static_cast<double>(conn.screen->height_in_pixels)};
    d.mode_w = conn.screen->width_in_pixels;
    d.mode_h = conn.screen->height_in_pixels;
    d.refresh_hz = kDefaultHz;
    out.displays.push_back(d);
    out.main_id = d.id;
  }
  return out;
}

// The pointer image of a GetCursorImage answer.
CursorImage cursor_image(const xcb_xfixes_get_cursor_image_reply_t* r) {
  CursorImage img;
  img.width = r->width;
  img.height = r->height;
  img.pixel_w = r->width;
  img.pixel_h = r->height;
  img.hot_x = r->xhot;
  img.hot_y = r->yhot;
  img.rgba.resize(static_cast<std::size_t>(r->width) * r->height * 4);
  const std::uint32_t* px = xcb_xfixes_get_cursor_image_cursor_image(r);
  int n = xcb_xfixes_get_cursor_image_cursor_image_length(r);
  for (int i = 0; i < n && static_cast<std::size_t>(i) * 4 < img.rgba.size(); ++i) {
    std::uint32_t p = px[i];  // premultiplied ARGB
    img.rgba[4 * i] = static_cast<std::uint8_t>(p >> 16);
    img.rgba[4 * i + 1] = static_cast<std::uint8_t>(p >> 8);
    img.rgba[4 * i + 2] = static_cast<std::uint8_t>(p);
    img.rgba[4 * i + 3] = static_cast<std::uint8_t>(p >> 24);
  }
  return img;
}

// A shared-memory segment attached to one connection.
struct Shm {
  xcb_connection_t* c = nullptr;
  xcb_shm_seg_t seg = 0;
  int id = -1;
  std::uint8_t* addr = nullptr;
  std::size_t size = 0;
  Shm(xcb_connection_t* conn, std::size_t bytes, Clock::time_point deadline) : c(conn), size(bytes) {
    id = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) throw mavu_base::Error("shmget failed");
    void* a = ::shmat(id, nullptr, 0);
    if (a == reinterpret_cast<void*>(-1)) {
      ::shmctl(id, IPC_RMID, nullptr);
      throw mavu_base::Error("shmat failed");
    }
    addr = static_cast<std::uint8_t*>(a);
    seg = xcb_generate_id(c);
    auto attach = xcb_shm_attach_checked(c, seg, id, 0);
    xcb_generic_error_t* e = nullptr;
    try {
      sync_by(c, deadline);  // then the check below has its answer at hand
      e = xcb_request_check(c, attach);
    } catch (...) {
      ::shmctl(id, IPC_RMID, nullptr);
      ::shmdt(addr);
      throw;
    }
    ::shmctl(id, IPC_RMID, nullptr);  // gone once both sides detach
    if (e) {
      std::free(e);
      ::shmdt(addr);
      throw mavu_base::Error("MIT-SHM attach refused");
    }
  }
  ~Shm() {
    xcb_shm_detach(c, seg);
    xcb_flush(c);
    ::shmdt(addr);
  }
};

// DPMS ForceLevel(On), sent by hand: major opcode and length are filled in
// by xcb.
void dpms_on(xcb_connection_t* c) {
  const xcb_query_extension_reply_t* e = xcb_get_extension_data(c, &dpms_ext);
  if (!e || !e->present) return;
  struct {
    std::uint8_t major, minor;
    std::uint16_t length;
    std::uint16_t level, pad;
  } req{0, 6, 0, 0, 0};  // minor 6: ForceLevel; level 0: On
  iovec parts[4];
  parts[2].iov_base = &req;
  parts[2].iov_len = sizeof req;
  parts[3].iov_base = nullptr;
  parts[3].iov_len = 0;
  xcb_protocol_request_t proto{2, &dpms_ext, 6, 1};
  unsigned int seq = xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &proto);
  xcb_discard_reply(c, seq);
}

// How a source's streams learn of changes, logged when it is first known and
// whenever it differs from what was logged last (another server).
struct Mode {
  std::mutex mu;
  std::optional<bool> on_change;
  void tell(bool on_change_now) {
    std::lock_guard lock(mu);
    if (on_change == on_change_now) return;
    on_change = on_change_now;
    if (on_change_now)
      MAVU_INFO(kTarget, "screen capture: on change (XDamage)");
    else
      MAVU_WARN(kTarget, "screen capture: no XDamage, grabbing every interval");
  }
};

// A pipe that ends the stream thread's wait: a stop, a new configuration or
// a move of a clock that is not real time.
struct Wakeup {
  int fd[2] = {-1, -1};
  Wakeup() {
    if (::pipe2(fd, O_CLOEXEC | O_NONBLOCK) != 0) throw mavu_base::Error("pipe failed");
  }
  ~Wakeup() {
    ::close(fd[0]);
    ::close(fd[1]);
  }
  void ring() const {
    char b = 1;
    [[maybe_unused]] auto n = ::write(fd[1], &b, 1);  // a full pipe rings already
  }
  void drain() const {
    char b[64];
    while (::read(fd[0], b, sizeof b) > 0) {
    }
  }
};

bool intersects(const xcb_rectangle_t& a, const Rect& b) {
  return a.x < b.x + b.w && b.x < a.x + a.width && a.y < b.y + b.h && b.y < a.y + a.height;
}

class X11Stream final : public ScreenStream {
 public:
  X11Stream(const std::string& display_name, SourceDisplay where, const StreamConfig& config, FrameHandler handler,
            std::shared_ptr<const mavu_base::Clock> clock, Mode& mode)
      : where_(where), config_(config), handler_(std::move(handler)), clock_(std::move(clock)) {
    auto deadline = Clock::now() + kAnswerLimit;
    std::string why;
    conn_ = await_opening(*open_async(display_name), deadline, why);
    // The source reached the server just now: it went away.
    if (!conn_) throw DisplayLost(why);
    if (!conn_->shm) throw mavu_base::Error("MIT-SHM missing");
    gw_ = static_cast<std::uint32_t>(std::max(1.0, where.bounds.w));
    gh_ = static_cast<std::uint32_t>(std::max(1.0, where.bounds.h));
    shm_ = std::make_unique<Shm>(conn_->c, static_cast<std::size_t>(gw_) * gh_ * 4, deadline);
    watch_changes(deadline);
    mode.tell(damage_ != 0);
    moved_token_ = clock_->watch([w = wake_] { w->ring(); });
    thread_ = std::thread([this] { run(); });
  }
  ~X11Stream() override {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    wake_->ring();
    if (thread_.joinable()) thread_.join();
  }
  std::optional<std::string> lost() const override {
    std::lock_guard lock(mu_);
    return lost_;
  }
  void update(const StreamConfig& config) override {
    {
      std::lock_guard lock(mu_);
      // A picture of another size or format (or with the pointer drawn in
      // or not) is a new picture for whoever keeps the last one, even on a
      // still screen: the encoder drops what it kept on such a switch.
      if (config.width != config_.width || config.height != config_.height || config.format != config_.format ||
          config.shows_cursor != config_.shows_cursor || config.display_id != config_.display_id)
        reshaped_ = true;
      config_ = config;
    }
    wake_->ring();
  }

 private:
  // Asks for a report of every drawing on the screen and of every new
  // pointer shape; without XDamage (or refused) the stream grabs every
  // interval.
  void watch_changes(Clock::time_point deadline) {
    xcb_connection_t* c = conn_->c;
    xcb_window_t root = conn_->screen->root;
    std::optional<xcb_void_cookie_t> made;
    xcb_damage_damage_t id = 0;
    if (conn_->damage) {
      id = xcb_generate_id(c);
      made = xcb_damage_create_checked(c, id, root, XCB_DAMAGE_REPORT_LEVEL_DELTA_RECTANGLES);
      damage_event_ = first_event(c, &xcb_damage_id) + XCB_DAMAGE_NOTIFY;
    }
    if (conn_->xfixes) {
      xcb_xfixes_select_cursor_input(c, root, XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
      cursor_event_ = first_event(c, &xcb_xfixes_id) + XCB_XFIXES_CURSOR_NOTIFY;
    }
    if (!made) return;
    sync_by(c, deadline);  // then the check below has its answer at hand
    if (xcb_generic_error_t* e = xcb_request_check(c, *made)) {
      std::free(e);
      return;
    }
    damage_ = id;
  }

  // The first event number of an extension the opening found; a lost
  // connection knows of no extension.
  static std::uint8_t first_event(xcb_connection_t* c, xcb_extension_t* ext) {
    const xcb_query_extension_reply_t* e = xcb_get_extension_data(c, ext);
    if (!e) throw mavu_x11::ConnectionLost();
    return e->first_event;
  }

  // The shortest time between two pictures: the wished interval, but never
  // less than a refresh of the display (nor more pictures than it shows).
  Clock::duration interval_of(const StreamConfig& cfg) const {
    auto frame = std::chrono::microseconds(
        static_cast<std::int64_t>(1e6 / (where_.refresh_hz > 0 ? where_.refresh_hz : kDefaultHz)));
    return std::max<Clock::duration>(std::chrono::microseconds(cfg.min_interval_us), frame);
  }

  void run() {
    name_thread("mavu.capture");
    std::vector<std::uint8_t> scaled;
    std::optional<Clock::time_point> last;  // when the last picture was taken
    bool changed = true;                    // the first picture is taken at once
    Clock::time_point look = clock_->now();  // the next look at a drawn-in pointer
    while (true) {
      StreamConfig cfg;
      {
        std::lock_guard lock(mu_);
        if (stop_) return;
        cfg = config_;
        if (reshaped_) changed = true;
        reshaped_ = false;
      }
      auto interval = interval_of(cfg);
      std::optional<Clock::time_point> until;  // the wait's end; none: until the server tells of a change
      try {
        read_events(cfg, changed);
        auto now = clock_->now();
        bool pointer = cfg.shows_cursor && conn_->xfixes;
        if (pointer && now >= look) {
          look_at_pointer(changed);
          look = now + kPointerPass;
        }
        // A change after a quiet spell is taken at once, one sooner after
        // the last picture at the interval's end; without XDamage every
        // interval's end takes one.
        bool want = changed || !damage_;
        if (want) {
          auto due = last ? *last + interval : now;
          if (now >= due) {
            if (grab_one(cfg, scaled, now)) changed = false;
            // A wake-up a little after the interval's end keeps the cadence;
            // counted from the wake-up, each lateness would push all later
            // pictures back until two changes fell into one picture.
            last = last && now - due < kWakeSlack ? due : now;
            continue;
          }
          until = due;
        }
        if (pointer && (!until || look < *until)) until = look;
      } catch (const mavu_base::Error& e) {
        // The server is gone: no picture will come again on this connection.
        MAVU_ERROR(kTarget, "screen capture: " + e.to_string(), {{"display", where_.id}});
        std::lock_guard lock(mu_);
        lost_ = e.to_string();
        return;
      }
      wait(until);
    }
  }

  // Waits until `until` on the stream's clock, something from the server
  // or a wakeup. A clock that is not real time rings at each move, so the
  // real-time wait is only the longest it can be.
  void wait(std::optional<Clock::time_point> until) {
    int ms = 1000;
    if (until) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - clock_->now()).count();
      ms = static_cast<int>(std::clamp<std::int64_t>(left, 0, 1000));
    }
    pollfd p[2] = {{xcb_get_file_descriptor(conn_->c), POLLIN, 0}, {wake_->fd[0], POLLIN, 0}};
    ::poll(p, 2, ms);
    if (p[1].revents) wake_->drain();
  }

  // Takes in what the server sent; `changed` is set by drawing on this
  // display after the last picture began and, with the pointer drawn in,
  // by a new pointer shape. Throws when the connection is lost.
  void read_events(const StreamConfig& cfg, bool& changed) {
    xcb_connection_t* c = conn_->c;
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
      std::uint8_t type = e->response_type & 0x7f;
      if (damage_ && type == damage_event_) {
        auto* d = reinterpret_cast<xcb_damage_notify_event_t*>(e);
        // Reports older than the last repair are in the last picture already.
        bool fresh = static_cast<std::int32_t>(e->full_sequence - repaired_) >= 0;
        if (fresh && intersects(d->area, where_.bounds)) changed = true;
      } else if (cursor_event_ && type == cursor_event_ && cfg.shows_cursor) {
        changed = true;
      }
      std::free(e);
    }
    if (xcb_connection_has_error(c)) throw mavu_base::Error("X connection lost");
  }

  // Looks where the pointer is without waiting for the answer: an answer
  // not yet there is read at the next look.
  void look_at_pointer(bool& changed) {
    xcb_connection_t* c = conn_->c;
    xcb_query_pointer_reply_t* p = nullptr;
    Got got = moved_.get(c, [&] { return xcb_query_pointer(c, conn_->screen->root).sequence; }, Clock::now(), &stop_, &p);
    if (got != Got::Reply) return;
    std::pair<std::int32_t, std::int32_t> at{p->root_x, p->root_y};
    std::free(p);
    if (at != pointer_at_) changed = true;
  }

  // Takes one picture; false when none was delivered. A late answer skips
  // the frame (it is awaited at the next one); a stop ends the wait at once.
  bool grab_one(const StreamConfig& cfg, std::vector<std::uint8_t>& scaled, Clock::time_point presented) {
    xcb_connection_t* c = conn_->c;
    auto deadline = Clock::now() + kFrameLimit;
    if (damage_ && !image_.owed()) {
      // Drawing from here on is reported anew; what came before is in this picture.
      repaired_ = xcb_damage_subtract(c, damage_, XCB_NONE, XCB_NONE).sequence;
    }
    xcb_shm_get_image_reply_t* r = nullptr;
    Got got = image_.get(
        c,
        [&] {
          return xcb_shm_get_image(c, conn_->screen->root, static_cast<std::int16_t>(where_.bounds.x),
                                   static_cast<std::int16_t>(where_.bounds.y), static_cast<std::uint16_t>(gw_),
                                   static_cast<std::uint16_t>(gh_), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, shm_->seg, 0)
              .sequence;
        },
        deadline, &stop_, &r);
    if (got != Got::Reply) return false;
    std::free(r);
    std::uint8_t* px = shm_->addr;
    std::uint32_t stride = gw_ * 4;
    if (cfg.shows_cursor && conn_->xfixes) {
      // Refused reads leave the picture without the pointer, as before.
      xcb_xfixes_get_cursor_image_reply_t* cr = nullptr;
      got = cursor_.get(c, [&] { return xcb_xfixes_get_cursor_image(c).sequence; }, deadline, &stop_, &cr);
      if (got == Got::Late || got == Got::Stopped) return false;
      if (got == Got::Reply) {
        CursorImage cur = cursor_image(cr);
        std::free(cr);
        xcb_query_pointer_reply_t* p = nullptr;
        got = pointer_.get(c, [&] { return xcb_query_pointer(c, conn_->screen->root).sequence; }, deadline, &stop_, &p);
        if (got == Got::Late || got == Got::Stopped) return false;
        if (got == Got::Reply) {
          pointer_at_ = {p->root_x, p->root_y};
          blend_rgba_onto_bgrx(
              px, stride, gw_, gh_, cur.rgba.data(), cur.pixel_w, cur.pixel_h,
              p->root_x - static_cast<std::int32_t>(where_.bounds.x) - static_cast<std::int32_t>(cur.hot_x),
              p->root_y - static_cast<std::int32_t>(where_.bounds.y) - static_cast<std::int32_t>(cur.hot_y));
          std::free(p);
        }
      }
    }
    std::uint32_t w = std::max(cfg.width, 2u), h = std::max(cfg.height, 2u);
    const std::uint8_t* src = px;
    std::uint32_t src_stride = stride;
    if (w != gw_ || h != gh_) {
      scaled.resize(static_cast<std::size_t>(w) * h * 4);
      libyuv::ARGBScale(px, static_cast<int>(stride), static_cast<int>(gw_), static_cast<int>(gh_), scaled.data(),
                        static_cast<int>(w * 4), static_cast<int>(w), static_cast<int>(h), libyuv::kFilterBilinear);
      src = scaled.data();
      src_stride = w * 4;
    }
    auto pic = Picture::make(cfg.format, w, h);
    if (cfg.format == PixelFormat::Nv12)
      bgrx_to_nv12(src, src_stride, *pic);
    else
      bgrx_to_bgra(src, src_stride, *pic);
    handler_(std::move(pic), presented);
    return true;
  }

  SourceDisplay where_;
  std::unique_ptr<Conn> conn_;
  std::unique_ptr<Shm> shm_;
  InFlight image_, cursor_, pointer_, moved_;
  std::uint32_t gw_ = 0, gh_ = 0;
  xcb_damage_damage_t damage_ = 0;  // none: grab every interval
  std::uint8_t damage_event_ = 0, cursor_event_ = 0;
  unsigned int repaired_ = 0;  // the sequence of the last damage repair
  std::pair<std::int32_t, std::int32_t> pointer_at_{-1, -1};  // where the last picture drew the pointer
  mutable std::mutex mu_;
  std::atomic<bool> stop_{false};  // set under mu_, read bare by the server waits
  std::optional<std::string> lost_;  // under mu_: why the stream ended
  bool reshaped_ = false;           // under mu_: the next picture is due whatever the screen does
  StreamConfig config_;
  FrameHandler handler_;
  std::shared_ptr<const mavu_base::Clock> clock_;
  std::shared_ptr<const Wakeup> wake_ = std::make_shared<const Wakeup>();
  std::shared_ptr<void> moved_token_;
  std::thread thread_;
};

class X11Source final : public ScreenSource {
 public:
  X11Source(std::string display, std::shared_ptr<const mavu_base::Clock> clock)
      : display_(std::move(display)), clock_(std::move(clock)) {}

  Shareable shareable() override {
    auto deadline = Clock::now() + kAnswerLimit;
    std::shared_ptr<Conn> held = conn(deadline);
    Conn& c = *held;
    try {
      // Asked with the answer limit, like the listing itself.
      static const char kShm[] = "MIT-SHM";
      auto q = xcb_query_extension(c.c, sizeof kShm - 1, kShm);
      Reply<xcb_query_extension_reply_t> shm{wait_reply<xcb_query_extension_reply_t>(c.c, q.sequence, deadline)};
      if (!shm || !shm->present) refuse("MIT-SHM missing");
      return list_monitors(c);
    } catch (const mavu_proto::text::TextError&) {
      throw;
    } catch (const mavu_x11::ConnectionLost& e) {
      drop(held);  // the next call tries to reach the server again
      throw DisplayLost(e.to_string());
    } catch (const mavu_base::Error&) {
      drop(held);  // a silent server: reconnect next time
      throw;
    }
  }

  std::unique_ptr<ScreenStream> start_stream(const StreamConfig& config, FrameHandler handler) override {
    Shareable s = shareable();
    auto it = std::find_if(s.displays.begin(), s.displays.end(),
                           [&](const SourceDisplay& d) { return d.id == config.display_id; });
    if (it == s.displays.end()) throw mavu_base::Error("display " + std::to_string(config.display_id) + " gone");
    try {
      return std::make_unique<X11Stream>(display_, *it, config, std::move(handler), clock_, mode_);
    } catch (const mavu_x11::ConnectionLost& e) {
      throw DisplayLost(e.to_string());
    }
  }

  std::optional<CursorImage> cursor() override {
    std::shared_ptr<Conn> held;
    try {
      auto deadline = Clock::now() + kCursorLimit;
      held = conn(deadline);
      if (!held->xfixes) return std::nullopt;
      xcb_connection_t* c = held->c;
      // The request in flight is taken out while it is awaited, so that a
      // second caller asks on its own.
      InFlight request;
      {
        std::lock_guard lock(held->cursor_mu);
        std::swap(request, held->cursor_owed);
      }
      xcb_xfixes_get_cursor_image_reply_t* r = nullptr;
      Got got = request.get(c, [&] { return xcb_xfixes_get_cursor_image(c).sequence; }, deadline, nullptr, &r);
      if (got == Got::Late) {
        std::lock_guard lock(held->cursor_mu);
        if (held->cursor_owed.owed())
          request.forget(c);
        else
          std::swap(request, held->cursor_owed);
        return std::nullopt;
      }
      if (got != Got::Reply) return std::nullopt;
      CursorImage img = cursor_image(r);
      std::free(r);
      return img;
    } catch (const mavu_base::Error&) {
      if (held) drop(held);
      return std::nullopt;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  void wake() override {
    try {
      std::shared_ptr<Conn> held = conn(Clock::now() + kAnswerLimit);
      Conn& c = *held;
      // Resets the screen saver, as user input would, and turns the monitor
      // on where the server has DPMS. Errors are dropped unread.
      xcb_discard_reply(c.c, xcb_force_screen_saver_checked(c.c, XCB_SCREEN_SAVER_RESET).sequence);
      dpms_on(c.c);
      xcb_flush(c.c);
    } catch (const std::exception&) {
    }
  }

  RgbaImage desktop_picture(std::uint32_t width, std::uint32_t height) override {
    auto deadline = Clock::now() + kAnswerLimit;
    std::shared_ptr<Conn> held = conn(deadline);
    Conn& conn_ref = *held;
    xcb_connection_t* c = conn_ref.c;
    static const char kName[] = "_XROOTPMAP_ID";
    auto ac = xcb_intern_atom(c, 1, sizeof kName - 1, kName);
    Reply<xcb_intern_atom_reply_t> atom{wait_reply<xcb_intern_atom_reply_t>(c, ac.sequence, deadline)};
    if (!atom || atom->atom == XCB_NONE) throw mavu_base::Error("no root picture");
    auto pc = xcb_get_property(c, 0, conn_ref.screen->root, atom->atom, XCB_ATOM_PIXMAP, 0, 1);
    Reply<xcb_get_property_reply_t> prop{wait_reply<xcb_get_property_reply_t>(c, pc.sequence, deadline)};
    if (!prop || xcb_get_property_value_length(prop.r) < 4) throw mavu_base::Error("no root picture");
    xcb_pixmap_t pixmap = *static_cast<const std::uint32_t*>(xcb_get_property_value(prop.r));
    auto gc = xcb_get_geometry(c, pixmap);
    Reply<xcb_get_geometry_reply_t> geo{wait_reply<xcb_get_geometry_reply_t>(c, gc.sequence, deadline)};
    if (!geo || geo->width == 0 || geo->height == 0) throw mavu_base::Error("root picture gone");
    if (geo->depth != 24 && geo->depth != 32) throw mavu_base::Error("root picture of depth " + std::to_string(geo->depth));
    auto ic = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, 0, 0, geo->width, geo->height, ~0u);
    Reply<xcb_get_image_reply_t> img{wait_reply<xcb_get_image_reply_t>(c, ic.sequence, deadline)};
    std::size_t need = static_cast<std::size_t>(geo->width) * geo->height * 4;
    if (!img || static_cast<std::size_t>(xcb_get_image_data_length(img.r)) < need)
      throw mavu_base::Error("root picture unreadable");
    const std::uint8_t* src = xcb_get_image_data(img.r);
    std::vector<std::uint8_t> scaled(static_cast<std::size_t>(width) * height * 4);
    libyuv::ARGBScale(src, geo->width * 4, geo->width, geo->height, scaled.data(), static_cast<int>(width * 4),
                      static_cast<int>(width), static_cast<int>(height), libyuv::kFilterBilinear);
    RgbaImage out;
    out.width = width;
    out.height = height;
    out.rgba.resize(scaled.size());
    bgrx_to_rgba(scaled.data(), width * 4, width, height, out.rgba.data());
    return out;
  }

 private:
  // The connection, opened first when there is none. The lock is held only
  // to take or install it: the opening waits for the server, on its own
  // thread, and every caller waits for it with its own limit.
  std::shared_ptr<Conn> conn(Clock::time_point deadline) {
    std::shared_ptr<Opening> opening;
    {
      std::lock_guard lock(mu_);
      if (conn_ && xcb_connection_has_error(conn_->c)) conn_.reset();
      if (conn_) return conn_;
      if (display_.empty()) refuse("DISPLAY is not set");
      if (!opening_) opening_ = open_async(display_);
      opening = opening_;
    }
    std::string why;
    std::unique_ptr<Conn> fresh;
    try {
      fresh = await_opening(*opening, deadline, why);
    } catch (const mavu_base::Error&) {
      std::lock_guard lock(mu_);
      if (opening_ == opening && opening->done()) opening_.reset();  // failed: the next call tries again
      throw;
    }
    std::lock_guard lock(mu_);
    if (opening_ == opening) opening_.reset();
    if (fresh) conn_ = std::move(fresh);
    if (conn_) {
      reached_ = true;
      return conn_;  // opened, maybe taken by another caller first
    }
    // A server this source reached before went away; else it was never there.
    if (reached_) throw DisplayLost(why);
    refuse(why);
  }
  void drop(const std::shared_ptr<Conn>& c) {
    std::lock_guard lock(mu_);
    if (conn_ == c) conn_.reset();
  }

  std::string display_;
  std::shared_ptr<const mavu_base::Clock> clock_;
  Mode mode_;
  std::mutex mu_;
  std::shared_ptr<Conn> conn_;
  std::shared_ptr<Opening> opening_;  // under way, when there is no connection
  bool reached_ = false;              // a connection was made once
};

}  // namespace

std::shared_ptr<ScreenSource> create_screen_source(const mavu_base::Env& env,
                                                   std::shared_ptr<const mavu_base::Clock> clock) {
  return std::make_shared<X11Source>(env.get("DISPLAY").value_or(""), std::move(clock));
}

}  // namespace mavu_media::macos::host

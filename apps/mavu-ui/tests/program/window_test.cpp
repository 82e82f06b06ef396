// The real panel under Xvfb with a control socket served by the test: the
// window maps centred, its primary button is found in the window's pixels
// and clicked through XTest; closing it denies; a closed request hides it.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstring>

#include "mavu_testing/eventually.hpp"
#include "mavu_testing/temp_dir.hpp"
#include "mavu_testing/xvfb.hpp"
#include "panel_process.hpp"

namespace {

using mavu_ui_test::PanelProcess;
using namespace std::chrono_literals;

// The agent's end of the control socket: a listener, the single connection accepted from it, and
// the bytes received but not yet handed out. It has to exist before the panel starts, since the
// constructor is what makes the path connectable.
class Agent {
 public:
  explicit Agent(const std::filesystem::path& path) {
    lfd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The copy stops one byte short of the field, so the zero already there from the initializer
    // ends the path.
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (::bind(lfd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(lfd_, 4) != 0)
      throw std::runtime_error("listen");
  }
  ~Agent() {
    if (fd_ >= 0) ::close(fd_);
    ::close(lfd_);
  }
  // Waits at most 20 seconds, so a panel that never connects fails the test instead of hanging it.
  bool accept() {
    pollfd p{lfd_, POLLIN, 0};
    if (::poll(&p, 1, 20000) != 1) return false;
    fd_ = ::accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
    return fd_ >= 0;
  }
  // Without MSG_NOSIGNAL, a panel that has already exited would kill the test process with
  // SIGPIPE.
  void send(const std::string& line) { ::send(fd_, line.data(), line.size(), MSG_NOSIGNAL); }
  // The next line without its newline. A single recv may bring part of a line or several lines, so
  // whatever follows the newline stays in buf_ for the next call. None after 20 seconds of
  // silence, at end of stream or on an error.
  std::optional<std::string> line() {
    for (;;) {
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        auto l = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return l;
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20000) != 1) return std::nullopt;
      char b[4096];
      ssize_t n = ::recv(fd_, b, sizeof b, 0);
      if (n <= 0) return std::nullopt;
      buf_.append(b, static_cast<std::size_t>(n));
    }
  }

 private:
  int lfd_ = -1, fd_ = -1;
  std::string buf_;
};

struct Mapped {
  xcb_window_t id = 0;
  int x = 0, y = 0, w = 0, h = 0;
};

// A second X client beside the panel: it sees and drives the window only through the server,
// sharing nothing with the panel's own toolkit.
class Display {
 public:
  explicit Display(const std::string& name) : c_(xcb_connect(name.c_str(), nullptr)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  }
  ~Display() { xcb_disconnect(c_); }
  // The viewable top-level window, if any.
  std::optional<Mapped> mapped() {
    auto* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr);
    std::optional<Mapped> out;
    if (!tree) return out;
    xcb_window_t* kids = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
      auto* attr = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, kids[i]), nullptr);
      const bool viewable = attr && attr->map_state == XCB_MAP_STATE_VIEWABLE;
      // Replies are allocated by xcb and belong to the caller; freeing a null one is harmless.
      free(attr);
      if (!viewable) continue;
      auto* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, kids[i]), nullptr);
      // The tree lists children from bottom to top and a later one replaces an earlier one, so the
      // topmost viewable window wins. The parent is the root, so x and y are already root
      // coordinates.
      if (g) out = Mapped{kids[i], g->x, g->y, g->width, g->height};
      free(g);
    }
    free(tree);
    return out;
  }
  // The centre of the window's pixels of colour (r, g, b), in root coordinates.
  std::optional<std::pair<int, int>> find(const Mapped& m, uint8_t r, uint8_t g, uint8_t b) {
    // The server refuses this for a window that is hidden or has become smaller than `m` says; the
    // null reply then gives none, and a polling caller simply tries again.
    auto* img = xcb_get_image_reply(
        c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, m.id, 0, 0, m.w, m.h, ~0u), nullptr);
    if (!img) return std::nullopt;
    const uint8_t* px = xcb_get_image_data(img);
    long sx = 0, sy = 0, n = 0;
    for (int y = 0; y < m.h; ++y)
      for (int x = 0; x < m.w; ++x) {
        // Rows follow each other without padding, four bytes a pixel: in a window 360 wide, x 5 of
        // row 2 starts at byte (2 * 360 + 5) * 4 = 2900.
        const uint8_t* p = px + (static_cast<std::size_t>(y) * m.w + x) * 4;  // BGRX
        if (p[2] == r && p[1] == g && p[0] == b) sx += x, sy += y, ++n;
      }
    free(img);
    // A few stray matches are not a button; this also keeps the division below from seeing n = 0.
    if (n < 100) return std::nullopt;
    return std::pair<int, int>(m.x + static_cast<int>(sx / n), m.y + static_cast<int>(sy / n));
  }
  void click(int x, int y) {
    // The press carries no position and lands wherever the pointer is, so the pointer has to be
    // moved first. Detail 0 makes the coordinates absolute.
    xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, static_cast<int16_t>(x),
                        static_cast<int16_t>(y), 0);
    xcb_flush(c_);
    xcb_aux_sync();
    xcb_test_fake_input(c_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_aux_sync();
    xcb_test_fake_input(c_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_aux_sync();
  }
  // Asks the window to close the way a window manager does, rather than destroying it, so the
  // panel's own close handling runs. With an empty event mask the server delivers the message to
  // the client that created the window.
  void close_window(xcb_window_t w) {
    xcb_atom_t protocols = atom("WM_PROTOCOLS"), del = atom("WM_DELETE_WINDOW");
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w;
    ev.type = protocols;
    ev.data.data32[0] = del;
    ev.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c_, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
    xcb_aux_sync();
  }

 private:
  // A round trip, so that the server has handled every request sent so far.
  void xcb_aux_sync() { free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
  xcb_atom_t atom(const char* name) {
    auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t a = r ? r->atom : XCB_NONE;
    free(r);
    return a;
  }
  xcb_connection_t* c_;
  xcb_window_t root_;
};

// The newline ends the message for the reader and stands in an ordinary literal, because a raw
// string would keep the backslash and the n as two characters.
const std::string kStatus =
    R"({"event":"status","device_name":"Mac","temp_password":"x","online":true,"has_fixed_password":false})"
    "\n";
std::string approval(int id) {
  return R"({"event":"approval_request","request":)" + std::to_string(id) +
         R"(,"name":"Controller","device_id":"111 222 333","code":"123456","what":""})"
         "\n";
}

// One panel lives through all stages, so each stage waits for the window to be hidden before the
// next request; otherwise mapped() could report the previous card.
TEST(Window, ApproveByClickDenyByClosingHideWhenClosed) {
  if (!mavu_testing::Xvfb::binary()) GTEST_SKIP() << "no Xvfb";
  mavu_testing::Xvfb xvfb;
  mavu_testing::TempDir data{"mavu-ui-win"};
  Agent agent(data / "agent.sock");
  PanelProcess panel(MAVU_UI_EXE,
                     {{"DISPLAY", mavu_ui_test::display_name(xvfb.number())}, {"HOME", data.path().string()}, {"LANG", "en_US.UTF-8"},
                      {"MAVU_AGENT_DATA", data.path().string()}},
                     data / "err");
  ASSERT_TRUE(agent.accept()) << panel.err();
  EXPECT_EQ(agent.line(), R"({"cmd":"subscribe"})");
  // Two lines in one write, so the panel also has to split what it receives.
  agent.send(kStatus + approval(7));
  Display x(mavu_ui_test::display_name(xvfb.number()));
  std::optional<Mapped> m;
  ASSERT_TRUE(mavu_testing::eventually([&] { return (m = x.mapped()).has_value(); }, 20s)) << panel.err();
  EXPECT_EQ(m->w, 360);
  EXPECT_GT(m->h, 150);
  // On the 1024 by 768 screen x is 332; a window 200 high would sit at y = (768 - 200 - 32) / 2 =
  // 268.
  EXPECT_EQ(m->x, (1024 - 360) / 2) << "centred";
  EXPECT_EQ(m->y, (768 - m->h - 32) / 2) << "centred 32 points off the height";
  std::optional<std::pair<int, int>> button;
  ASSERT_TRUE(mavu_testing::eventually([&] { return (button = x.find(*m, 47, 123, 245)).has_value(); }, 20s));
  EXPECT_GT(button->first, m->x + m->w / 2) << "the primary button is at the right";
  x.click(button->first, button->second);
  EXPECT_EQ(agent.line(), R"({"cmd":"approve","request":7})") << panel.err();
  ASSERT_TRUE(mavu_testing::eventually([&] { return !x.mapped(); }, 20s)) << "answered: hidden";

  agent.send(approval(8));
  ASSERT_TRUE(mavu_testing::eventually([&] { return (m = x.mapped()).has_value(); }, 20s));
  x.close_window(m->id);
  EXPECT_EQ(agent.line(), R"({"cmd":"deny","request":8})");
  ASSERT_TRUE(mavu_testing::eventually([&] { return !x.mapped(); }, 20s));

  // A second request makes the card taller: the window grows, and its
  // pixels and its buttons still line up.
  agent.send(approval(10));
  ASSERT_TRUE(mavu_testing::eventually([&] { return (m = x.mapped()).has_value(); }, 20s));
  // The height with one request, the yardstick for both the taller card and the shorter sign-in
  // card below.
  const int short_h = m->h;
  agent.send(approval(11));
  // Resized and then moved: two requests, seen one after the other.
  EXPECT_TRUE(mavu_testing::eventually(
      [&] { return (m = x.mapped()) && m->h > short_h + 5 && m->y == (768 - m->h - 32) / 2; }, 20s))
      << "grown and placed again";
  // The centre must lie 36 pixels above the bottom edge, give or take 3: a window 300 high at y
  // 218 puts it near 482. Polling also rides out frames still drawn for the old size.
  ASSERT_TRUE(mavu_testing::eventually(
      [&] { return (button = x.find(*m, 47, 123, 245)) && std::abs(button->second - (m->y + m->h - 20 - 16)) <= 3; }, 20s))
      << "the button is drawn at the bottom of the taller window";
  x.click(button->first, button->second);
  // With two requests waiting, the click answers the earlier one; 11 keeps the window up until the
  // agent closes it.
  EXPECT_EQ(agent.line(), R"({"cmd":"approve","request":10})") << panel.err();
  agent.send(R"({"event":"approval_closed","request":11})"
             "\n");
  ASSERT_TRUE(mavu_testing::eventually([&] { return !x.mapped(); }, 20s));

  agent.send(approval(9));
  // The window must be seen first, or the hidden check below could pass before it ever appeared.
  ASSERT_TRUE(mavu_testing::eventually([&] { return x.mapped().has_value(); }, 20s));
  agent.send(R"({"event":"approval_closed","request":9})"
             "\n");
  EXPECT_TRUE(mavu_testing::eventually([&] { return !x.mapped(); }, 20s)) << "closed by the agent: hidden";

  // The sign-in card is shorter: sized while hidden, drawn in its own size.
  agent.send(R"({"event":"status","device_name":"Mac","temp_password":"x","online":true,"has_fixed_password":false,)"
             R"("login_requests":[["r1","Phone"]]})"
             "\n");
  // Shown first, then sized: a window already drawn to follows a resize only while mapped.
  ASSERT_TRUE(mavu_testing::eventually(
      [&] { return (m = x.mapped()) && m->h < short_h && m->y == (768 - m->h - 32) / 2; }, 20s));
  ASSERT_TRUE(mavu_testing::eventually(
      [&] { return (button = x.find(*m, 47, 123, 245)) && std::abs(button->second - (m->y + m->h - 20 - 16)) <= 3; }, 20s));
  x.click(button->first, button->second);
  // A sign-in is answered by its string id, the first element of the pair, with its own command.
  EXPECT_EQ(agent.line(), R"({"cmd":"answer_login","id":"r1","allow":true})") << panel.err();
}

}  // namespace

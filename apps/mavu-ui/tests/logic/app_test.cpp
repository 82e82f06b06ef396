// The application state on a fake window: events, card selection, window
// lifecycle, GPU release, and the cards' buttons driven by a fake mouse.
#include <gtest/gtest.h>

#include <sstream>

#include "fake_window.hpp"
#include "mavu_base/gcc_warnings.hpp"
#include "mavu_i18n/i18n.hpp"
#include "mavu_testing/temp_dir.hpp"
#include "mavu_ui/app.hpp"

namespace {

using namespace mavu_ui;
using mavu_ui_test::FakeWindow;
namespace ipc = mavu_proto::ipc;
using namespace std::chrono_literals;

// The console session's answer, changed by the test.
struct LockState {
  bool locked = false;
  // Counts the probe's calls, so a test can show that an answer was found without asking.
  int reads = 0;
};
// Answers from a LockState shared with the test. The probe itself is moved into the App, so the
// shared pointer is the test's way to change the answer later.
class NoLock : public LockProbe {
 public:
  explicit NoLock(std::shared_ptr<LockState> s = std::make_shared<LockState>()) : s_(std::move(s)) {}
  std::optional<SessionDict> read() override {
    ++s_->reads;
    return SessionDict{s_->locked, true};
  }

 private:
  std::shared_ptr<LockState> s_;
};

// Drives an App directly on the test's thread: events go in through handle(), requests come out of
// rx, and the fake window and the error stream record the effects. Time moves when a test advances
// the clock.
class AppTest : public ::testing::Test {
 protected:
  // The locale is global to the process, so it is set before and put back after each test; a test
  // that changes it would otherwise alter the texts of the next.
  void SetUp() override { mavu_i18n::set_locale("en"); }
  void TearDown() override { mavu_i18n::set_locale("en"); }

  // May be called again within a test: it then replaces the channel, the App and the window, and
  // nothing from the earlier App carries over.
  void make(std::map<std::string, std::string> env = {}) {
    auto [tx, r] = mavu_rt::mpsc::unbounded_channel<ipc::IpcRequest>();
    rx.emplace(std::move(r));
    AppDeps d;
    d.env = mavu_base::Env::table(std::move(env));
    d.clock = clock;
    d.err = &err;
    d.make_window = [this] {
      auto w = std::make_unique<FakeWindow>();
      // The App owns the window. This plain pointer is for looking inside and dies with that App.
      win = w.get();
      return std::unique_ptr<Window>(std::move(w));
    };
    d.lock_probe = std::make_unique<NoLock>(lock);
    app.emplace(std::move(d), std::move(tx));
    app->resumed();
  }

  // g++ 12 reads the moved event's inactive variant members as uninitialised.
  MAVU_GCC_IGNORE_BEGIN("-Wmaybe-uninitialized")
  void agent(ipc::IpcEvent e) { app->handle({UserEv::Agent{std::move(e)}}); }
  MAVU_GCC_IGNORE_END
  void approval(uint64_t id, std::string code = "482615") {
    agent(ipc::event::ApprovalRequest{id, "MacBook Pro", "123 456 789", std::move(code), ""});
  }
  void status_with_login(std::vector<ipc::LoginRequest> l, std::optional<std::string> locale = std::nullopt) {
    // Each call sends a complete status. What the caller leaves out arrives as empty, so an
    // omitted locale clears an earlier one.
    ipc::StatusInfo st;
    st.login_requests = std::move(l);
    st.locale = std::move(locale);
    agent(ipc::event::Status{st});
  }
  // Empties the queue, so each call returns just the requests made since the one before.
  std::vector<ipc::IpcRequest> sent() {
    std::vector<ipc::IpcRequest> out;
    while (auto r = rx->try_recv()) out.push_back(std::move(*r));
    return out;
  }
  // Renders frames with the mouse pressed and released at (x, y) points.
  void click(float x, float y) {
    win->mouse = ImVec2(x, y);
    // Three frames are needed: one with the button up, so that ImGui knows what lies under the
    // mouse, one with it pressed and one with it released, which completes the click.
    win->mouse_down = false;
    app->render();
    win->mouse_down = true;
    app->render();
    win->mouse_down = false;
    app->render();
    // Outside the window, so that later frames have nothing under the mouse.
    win->mouse = ImVec2(-1, -1);
  }
  // A height inside the button row: 20 points of margin above the card, then 16 up from its lower
  // edge. A card 200 high gives 204. A frame has to be rendered first, as card_height comes from
  // the layout.
  float strip_y() const { return 20 + app->card_height - 16; }
  float primary_w(const std::string& label) {
    ImFont* f = app->gui->fonts.text14;
    // The width expected of the right-hand button: its text plus 28 points, but at least 72. A
    // text 40 wide gives 72, one 60 wide gives 88.
    return std::max(f->CalcTextSizeA(14, FLT_MAX, 0, label.c_str()).x + 28, 72.f);
  }

  std::shared_ptr<mavu_base::ManualClock> clock = std::make_shared<mavu_base::ManualClock>();
  std::shared_ptr<LockState> lock = std::make_shared<LockState>();
  std::ostringstream err;
  std::optional<RequestRx> rx;
  std::optional<App> app;
  FakeWindow* win = nullptr;
};

TEST_F(AppTest, CreatedHiddenWithTheBrandTitle) {
  make();
  ASSERT_TRUE(app->graphics);
  EXPECT_EQ(win->title, mavu_i18n::tr("brand"));
  EXPECT_FALSE(win->visible);
  EXPECT_EQ(app->card, Card::none);
  app->resumed();  // a second start-up event changes nothing
  // No show was recorded after two start-up events, so the window stays hidden until there is a
  // card.
  EXPECT_EQ(win->shows, 0);
}

// Builds its own App because make() installs a factory that succeeds. The exception must become an
// error line and an exit request, not leave resumed().
TEST_F(AppTest, WindowCreationFailureEndsTheLoop) {
  auto [tx, r] = mavu_rt::mpsc::unbounded_channel<ipc::IpcRequest>();
  AppDeps d;
  d.env = mavu_base::Env::table({});
  d.err = &err;
  d.make_window = []() -> std::unique_ptr<Window> { throw mavu_base::Error("no display"); };
  d.lock_probe = std::make_unique<NoLock>();
  App a(std::move(d), std::move(tx));
  a.resumed();
  EXPECT_TRUE(a.exit_requested);
  EXPECT_EQ(err.str(), "graphics init failed: no display\n");
}

TEST_F(AppTest, TwoApprovalsCloseDeniesTheFirstAndShowsTheSecond) {
  make();
  approval(1);
  approval(2);
  EXPECT_TRUE(win->visible);
  EXPECT_EQ(app->card, Card::approval);
  // Two requests but one call for attention: the second arrived while the card was already on
  // screen.
  EXPECT_EQ(win->attention, 1);
  ASSERT_TRUE(win->pos);
  // The fake monitor is 1024 wide and the window 360, so x is 332.
  EXPECT_EQ((*win->pos)[0], (1024 - 360) / 2) << "centred";
  const int shows = win->shows;
  app->close_requested();
  EXPECT_EQ(sent(), (std::vector<ipc::IpcRequest>{ipc::cmd::Deny{1}}));
  ASSERT_EQ(app->approvals.size(), 1u);
  EXPECT_EQ(app->approvals[0].request, 2u);
  EXPECT_TRUE(win->visible);
  EXPECT_EQ(win->shows, shows + 1) << "shown again at once";
}

TEST_F(AppTest, RepeatedRequestMovesToTheEndWithAFreshTime) {
  make();
  approval(1);
  approval(2);
  // Moves the time so that the repeated request's new time differs from its first.
  clock->advance(10s);
  approval(1);
  ASSERT_EQ(app->approvals.size(), 2u);
  EXPECT_EQ(app->approvals[0].request, 2u);
  EXPECT_EQ(app->approvals[1].request, 1u);
  EXPECT_EQ(app->approvals[1].received, clock->now());
  agent(ipc::event::ApprovalClosed{2});
  ASSERT_EQ(app->approvals.size(), 1u);
  agent(ipc::event::Ok{});  // ignored
  EXPECT_EQ(app->approvals.size(), 1u);
}

TEST_F(AppTest, LostConnectionHidesTheCardAndSendsNothing) {
  make();
  status_with_login({{"l1", "Phone"}});
  approval(1);
  // Both lists must be emptied, since either one alone would keep a card up.
  app->handle({UserEv::Connected{false}});
  EXPECT_TRUE(app->approvals.empty());
  EXPECT_TRUE(app->status.login_requests.empty());
  EXPECT_FALSE(win->visible);
  EXPECT_TRUE(sent().empty());
  // Coming back shows nothing by itself: cards return with the agent's next events.
  app->handle({UserEv::Connected{true}});
  EXPECT_FALSE(win->visible);
}

TEST_F(AppTest, ClosingTheSignInCardSendsNothingAndShowsItAgain) {
  make();
  status_with_login({{"l1", "Phone"}});
  EXPECT_EQ(app->card, Card::login);
  // The window is visible before and after the close, so the two counters are what reveals the
  // hide and the show in between.
  const int shows = win->shows, hides = win->hides;
  app->close_requested();
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(win->hides, hides + 1);
  EXPECT_EQ(win->shows, shows + 1);
  EXPECT_TRUE(win->visible);
}

TEST_F(AppTest, LocaleChangesReinstallFontsOnlyWhenTheTagChanges) {
  // LANG provides the system language that the last step falls back to.
  make({{"LANG", "fr_FR.UTF-8"}});
  status_with_login({}, "de");
  EXPECT_EQ(mavu_i18n::current(), "de");
  EXPECT_EQ(win->title, mavu_i18n::tr("brand"));
  app->render();  // bakes the atlas
  // Builds the atlas for the new plan, which clears plan_changed; the checks below then see just
  // what the following statuses cause.
  app->gui->ensure_atlas(app->glyphs(), 1);
  EXPECT_FALSE(app->gui->plan_changed);
  status_with_login({}, "de");
  EXPECT_FALSE(app->gui->plan_changed) << "same tag: fonts stay";
  status_with_login({}, std::nullopt);
  EXPECT_TRUE(app->gui->plan_changed);
  EXPECT_EQ(mavu_i18n::current(), "fr") << "no tag: the system language";
}

TEST_F(AppTest, GpuObjectsGoFiveSecondsAfterHiding) {
  make();
  approval(1);
  ASSERT_TRUE(win->gpu);
  agent(ipc::event::ApprovalClosed{1});
  EXPECT_FALSE(win->visible);
  ImGuiContext* old = app->gui->ctx;
  // 4.9 of the 5 seconds have passed, so the objects must still exist and the next wake-up is due
  // in the remaining 100 ms.
  clock->advance(4900ms);
  auto plan = app->about_to_wait();
  EXPECT_TRUE(win->gpu);
  ASSERT_TRUE(plan.wake);
  EXPECT_EQ(*plan.wake, clock->now() + 100ms);
  // Shown again before the release: the objects stay.
  approval(2);
  EXPECT_EQ(win->gpu_made, 1);
  // Hiding again starts a new wait of 5 s; the 4.9 s from the first hiding do not count.
  agent(ipc::event::ApprovalClosed{2});
  clock->advance(5s);
  app->about_to_wait();
  EXPECT_FALSE(win->gpu);
  EXPECT_EQ(win->gpu_released, 1);
  EXPECT_NE(app->gui->ctx, old) << "a fresh context";
  EXPECT_FALSE(app->about_to_wait().wake) << "nothing to wake for";
  approval(3);
  // The next card creates the objects a second time.
  EXPECT_EQ(win->gpu_made, 2);
}

TEST_F(AppTest, GpuFailureLeavesTheCardUnshown) {
  make();
  // Set after make() and still effective, because the GPU objects are created when a card is to be
  // shown and not together with the window.
  win->fail_gpu = true;
  approval(1);
  EXPECT_FALSE(win->visible);
  EXPECT_EQ(err.str(), "graphics init failed: no adapter\n");
}

TEST_F(AppTest, LaunchWaitsForTheUnlockCheckingEverySecond) {
  // With this variable the launch appears as a line in err, which is what the checks below read.
  make({{"MAVU_UI_DRY", "1"}});
  lock->locked = true;
  ipc::StatusInfo st;
  agent(ipc::event::Status{st});  // primes the gate
  ipc::SessionInfo s;
  s.peer_id = "A";
  s.id = 1;
  s.via = "permanent password";
  // The first status had no sessions, so this one counts as new and its launch is held back by the
  // lock.
  st.sessions = {s};
  agent(ipc::event::Status{st});
  ASSERT_EQ(app->herald.pending.size(), 1u);
  auto plan = app->about_to_wait();
  ASSERT_TRUE(plan.wake);
  // While a launch is pending the App asks to be woken after one second to probe again.
  EXPECT_EQ(*plan.wake, clock->now() + 1s);
  EXPECT_EQ(err.str(), "");
  lock->locked = false;
  clock->advance(1s);
  app->about_to_wait();
  EXPECT_EQ(err.str(), "new peer: mavu --host-raise\n");
  EXPECT_TRUE(app->herald.pending.empty());
  // The override answers without asking the session.
  const int reads = lock->reads;
  app->handle({UserEv::Locked{true}});
  st.sessions.push_back(s);
  // The copy keeps id 1 and differs in peer_id alone, which is enough to count as a new peer.
  st.sessions.back().peer_id = "B";
  agent(ipc::event::Status{st});
  ASSERT_EQ(app->herald.pending.size(), 1u);
  EXPECT_TRUE(app->about_to_wait().wake);
  // about_to_wait ran just above with a launch pending, yet the count is unchanged: the Locked
  // event answered in the probe's place.
  EXPECT_EQ(lock->reads, reads);
  app->handle({UserEv::Locked{false}});
  // No time is advanced here: once the override says unlocked, the next call launches at once.
  app->about_to_wait();
  EXPECT_TRUE(app->herald.pending.empty());
}

TEST(Place, CentredAndThirtyTwoPointsOffTheHeight) {
  struct Case {
    Window::Monitor m;
    float h;
    std::array<int, 2> pos;
  };
  // Worked in points, then scaled. At scale 2 with height 200: x = (1440 - 360) / 2 = 540, giving
  // 1080 pixels, and y = (900 - 200 - 32) / 2 = 334, giving 668. The monitor's origin is added
  // before scaling, so 100 adds 200 pixels. Halves are cut off: 752.5 becomes 752 and 345.5
  // becomes 345.
  for (const auto& c : std::vector<Case>{{{1, 0, 0, 1024, 768}, 200, {332, 268}},
                                         {{2, 0, 0, 1440, 900}, 200, {1080, 668}},
                                         {{2, 100, 50, 1440, 900}, 215.5f, {1280, 752}},
                                         {{1, 1920, 0, 1280, 1024}, 301, {2380, 345}}}) {
    FakeWindow w;
    w.scale_ = c.m.scale;
    w.monitor_ = c.m;
    place(w, c.h);
    ASSERT_TRUE(w.pos);
    EXPECT_EQ(*w.pos, c.pos) << c.m.scale << " " << c.h;
    EXPECT_EQ(w.size_px[0], static_cast<int>(360 * c.m.scale));
  }
  FakeWindow none;
  none.monitor_.reset();
  place(none, 100);
  EXPECT_FALSE(none.pos) << "no monitor: the position stays";
  EXPECT_EQ(none.size_px[1], 100);
}

TEST_F(AppTest, AcceptSendsOneApproveAndMovesOn) {
  make();
  approval(5);
  approval(6);
  // Lays the card out, so that strip_y() has a height to work from.
  app->render();
  const float y = strip_y();
  // The card's right edge is at 340, so 335 hits the right-hand button whatever its label, as that
  // is at least 72 wide.
  click(335, y);
  EXPECT_EQ(sent(), (std::vector<ipc::IpcRequest>{ipc::cmd::Approve{5}}));
  ASSERT_EQ(app->approvals.size(), 1u);
  EXPECT_EQ(app->approvals[0].request, 6u);
  app->render();
  // The deny button ends 8 points left of the accept button, and 5 more lands inside it. With an
  // accept button 72 wide this is 255.
  const float deny_x = 340 - primary_w(mavu_i18n::tr("prompt-accept")) - 8 - 5;
  click(deny_x, strip_y());
  EXPECT_EQ(sent(), (std::vector<ipc::IpcRequest>{ipc::cmd::Deny{6}}));
  EXPECT_TRUE(app->approvals.empty());
  EXPECT_FALSE(win->visible);
}

TEST_F(AppTest, ApprovalCardAsksForFramesAndGrowsWithMoreRequests) {
  make();
  approval(1);
  const int before = win->redraws;
  app->render();
  // An approval card has to be redrawn without input, so it asks for its next frame in half a
  // second.
  EXPECT_EQ(app->repaint_in, std::chrono::milliseconds(500));
  EXPECT_GT(win->redraws, before);
  const float one = app->card_height;
  EXPECT_GT(one, 100);
  approval(2);
  app->render();
  EXPECT_GT(app->card_height, one + 0.5f) << "the more-requests line";
  app->render();
  // The window follows the height measured by the earlier frame, with 20 points of margin above
  // and below the card.
  EXPECT_EQ(win->size_px[1], static_cast<int>(std::lround(app->card_height + 40))) << "re-placed";
  // An empty code shows no code line: shorter.
  agent(ipc::event::ApprovalClosed{1});
  agent(ipc::event::ApprovalClosed{2});
  approval(3, "");
  app->render();
  EXPECT_LT(app->card_height, one);
}

TEST_F(AppTest, NoCardLaysOutNothing) {
  make();
  app->gui->make_current();
  // ImGui needs a built font atlas, a display size and a time step before NewFrame. render() is
  // bypassed here, so the test provides them itself.
  app->gui->ensure_atlas(app->glyphs(), 1);
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(360, 200);
  io.DeltaTime = 1.f / 60;
  ImGui::NewFrame();
  app->ui();
  ImGui::Render();
  EXPECT_LT(app->card_height, 0);
  // Four vertices make one rectangle, so no text or button was drawn.
  EXPECT_EQ(ImGui::GetDrawData()->TotalVtxCount, 4) << "only the frame's fill";
}

TEST_F(AppTest, SignInAllowDenyAndLocked) {
  make();
  status_with_login({{"a", "Phone"}, {"b", "Tablet"}});
  app->render();
  click(335, strip_y());
  EXPECT_EQ(sent(), (std::vector<ipc::IpcRequest>{ipc::cmd::AnswerLogin{"a", true}}));
  // The answered request leaves the local list at once, without waiting for a new status from the
  // agent.
  ASSERT_EQ(app->status.login_requests.size(), 1u);
  EXPECT_EQ(app->repaint_in, std::nullopt) << "no periodic frames";

  mavu_testing::TempDir appdata;
  // An empty file is enough: the sign-in card is locked by the existence of this path under
  // APPDATA.
  appdata.write("Mavu/vault.bin", "");
  make({{"APPDATA", appdata.path().string()}});
  status_with_login({{"c", "Phone"}});
  app->render();
  const float locked_h = app->card_height;
  // The only button is the deny button, at the right.
  click(335, strip_y());
  EXPECT_EQ(sent(), (std::vector<ipc::IpcRequest>{ipc::cmd::AnswerLogin{"c", false}}));
  // The same request without APPDATA, so the locked line is the one difference between the two
  // heights.
  make();
  status_with_login({{"c", "Phone"}});
  app->render();
  EXPECT_GT(locked_h, app->card_height) << "the locked line";
}

// The leftmost x of the title's ink in the first row.
float title_ink_left(App& app) {
  // Reads the last rendered frame of the current ImGui context, so call it after render() and
  // before another frame begins.
  ImDrawData* d = ImGui::GetDrawData();
  float left = 1e9f;
  // The title is found by its text colour and by its place, at most 24 points below the card's top
  // edge at 20. Other ink in that row has another colour and is passed over.
  const ImU32 strong = IM_COL32(26, 28, 32, 255);
  for (int i = 0; i < d->CmdListsCount; ++i)
    for (const auto& v : d->CmdLists[i]->VtxBuffer)
      if (v.col == strong && v.pos.y < 20 + 24) left = std::min(left, v.pos.x);
  (void)app;
  return left;
}

TEST_F(AppTest, TitleWithAnOpeningMarkHangsIntoTheMargin) {
  make();
  status_with_login({}, "ja");
  approval(1);  // 「MacBook Pro」が...: the full-width mark sits right in its cell
  app->render();
  // Checks that the Japanese title does start with the mark; otherwise the measurement below would
  // be about some other character.
  ASSERT_EQ(mavu_i18n::tr("prompt-request-control", {{"name", "x"}}).rfind("\u300c", 0), 0u);
  // The variant without fallback returns null for a glyph the font lacks, where the usual lookup
  // would give a replacement with other measures.
  const ImFontGlyph* g = app->gui->fonts.strong16->FindGlyphNoFallback(0x300C);
  ASSERT_NE(g, nullptr);
  // With more than 2 points of empty space at its left, a mark drawn without the shift would have
  // its ink beyond 22, well outside the 0.6 allowed below.
  ASSERT_GT(g->X0, 2);
  EXPECT_NEAR(title_ink_left(*app), 20, 0.6) << "the mark's ink on the edge";
  agent(ipc::event::ApprovalClosed{1});
  status_with_login({{"a", "Phone"}}, "en");  // "A new device ..."
  app->render();
  EXPECT_GE(title_ink_left(*app), 20) << "a letter keeps its own bearing";
}

}  // namespace

// Hubs and viewers on a scripted pipeline and a manual clock.
#include <future>
#include <thread>

#include "hub/fakes.hpp"
#include "mavu_base/log_setup.hpp"

namespace hubtest {
namespace {

using V = std::vector<std::string>;

// The hub compares the merged wishes with those it applied last and sends just the difference,
// which is why the second `set_bitrate(8'000'000)` leaves no trace while a new overhead sends one
// entry.
TEST_F(HubTest, FirstViewerStartsTheHubWithEverySetting) {
  auto a = join(8'000'000);
  ASSERT_EQ(pipelines.count(), 1u);
  auto run = pipelines.run(0);
  EXPECT_EQ(run->fps, 30u);
  EXPECT_EQ(run->bitrate, 8'000'000u);
  // Reading `controls()` or `captures()` also clears the list: the same call further down expects
  // it empty. A test therefore has to read or drain it before looking at the next step.
  EXPECT_EQ(run->controls(), (V{"bitrate 8000000", "hevc off", "chroma off", "picture 0/30/0", "keyframe"}));
  EXPECT_EQ(run->captures(), V{"pointer off"});
  EXPECT_EQ(received(*a), V{"settings 30"});
  EXPECT_EQ(hubs.size(), 1u);
  EXPECT_EQ(a->quality(), (mavu_proto::quality::Quality{0, 30, 0}));

  // A wish equal to the one in force sends nothing; a new one only itself.
  a->set_bitrate(8'000'000);
  EXPECT_TRUE(run->controls().empty());
  a->set_overhead(0.2f);
  EXPECT_EQ(run->controls(), V{"tune 0.20"});
  a->set_pointer_in_picture(true);
  EXPECT_TRUE(run->controls().empty());
  EXPECT_EQ(run->captures(), V{"pointer on"});
  EXPECT_TRUE(run->pointer->load());
  a->expect_change();
  EXPECT_EQ(run->controls(), V{"expect 60"});
}

// The hub keeps the displays, format, pointer shape and flag and replays them to a viewer that
// joins later. Pictures aren't replayed: one between keyframes builds on earlier pictures that b
// doesn't have.
TEST_F(HubTest, LateJoinerGetsTheReplayThenPicturesFromTheNextKeyframe) {
  auto a = join();
  auto run = pipelines.run(0);
  run->emit(displays({"display-1", "display-2"}, "display-1"));
  media::event::VideoFormat format;
  format.width = 1920;
  format.height = 1080;
  run->emit(format);
  run->emit(media::event::PointerShape{{1, 2, 3, 4}, 9, 1, 1, 0, 0});
  run->emit(media::event::Flag{true});
  run->emit(picture(true));
  (void)received(*a);
  (void)run->controls();

  clock->advance(1s);
  auto b = join();
  EXPECT_EQ(pipelines.count(), 1u) << "the second viewer shares the hub";
  EXPECT_EQ(received(*b), (V{"displays", "format", "pointer", "flag"}));
  EXPECT_EQ(run->controls(), V{"keyframe"}) << "same wishes: nothing but the keyframe";

  std::vector<std::shared_ptr<const media::EncodedFrame>> fa, fb;
  run->emit(picture(false));
  EXPECT_EQ(received(*a, &fa), V{"picture"});
  EXPECT_TRUE(received(*b, &fb).empty());
  run->emit(picture(true, false, 5000));
  EXPECT_EQ(received(*a, &fa), V{"keyframe"});
  EXPECT_EQ(received(*b, &fb), V{"keyframe"});
  ASSERT_EQ(fb.size(), 1u);
  EXPECT_EQ(fa.back().get(), fb.back().get()) << "one shared frame per picture";
  EXPECT_EQ(fb.back()->bytes.size(), 5000u);
  EXPECT_EQ(a->others(), 1u);
}

// A picture reaches a viewer if its codec suits the viewer and a keyframe came first. b misses the
// HEVC keyframe for the first reason and the plain picture after it for the second.
TEST_F(HubTest, HevcPictureWaitsForAKeyframeForAViewerWithoutHevc) {
  auto a = join(8'000'000, true, false);
  a->set_codec(true);
  auto b = join(8'000'000, false, false);
  auto run = pipelines.run(0);
  (void)received(*a);
  (void)received(*b);
  run->emit(picture(true, true));
  EXPECT_EQ(received(*a), V{"keyframe"});
  EXPECT_TRUE(received(*b).empty());
  run->emit(picture(false, false));
  EXPECT_EQ(received(*a), V{"picture"});
  EXPECT_TRUE(received(*b).empty()) << "b waits for a keyframe";
  run->emit(picture(true, false));
  EXPECT_EQ(received(*b), V{"keyframe"});
}

// a joins at 0 s and b at 1 s with HEVC and colour open, and a says yes to HEVC. At 2.5 s a's
// colour turns no, but colour was off already. b's questions are 1.5 s old then, 1.9 s at the next
// picture and 2 s at the one after, where its HEVC turns no and the stream switches back.
TEST_F(HubTest, UnansweredCodecQuestionTurnsNoAfterTwoSeconds) {
  auto a = join(8'000'000, true, true);
  a->set_codec(true);
  auto run = pipelines.run(0);
  // "hevc on" comes without a second keyframe request because the join asked for one at this same
  // clock time.
  EXPECT_EQ(run->controls(), (V{"bitrate 8000000", "hevc off", "chroma off", "picture 0/30/0", "keyframe", "hevc on"}));
  clock->advance(1s);
  auto b = join(8'000'000, true, true);
  EXPECT_EQ(run->controls(), V{"keyframe"});
  clock->advance(1500ms);
  run->emit(picture(true, true));  // a's colour turns no: the choices stay
  EXPECT_TRUE(run->controls().empty());
  clock->advance(400ms);
  run->emit(picture(false, true));  // b at 1.9 s: still unanswered
  EXPECT_TRUE(run->controls().empty());
  clock->advance(100ms);
  run->emit(picture(false, true));  // b at 2 s: no, so no HEVC any more
  EXPECT_EQ(run->controls(), (V{"hevc off", "chroma off", "keyframe"}));
  run->emit(picture(false, true));
  EXPECT_TRUE(run->controls().empty()) << "the burst comes once";
  // Re-applying later sends nothing more: the burst is recorded as applied.
  a->set_bitrate(8'000'000);
  EXPECT_TRUE(run->controls().empty());
}

// After the request at 250 ms passes, those at 350 and 450 ms come too early and are dropped. The
// last request needs no step of the clock, since the keyframe picture just before it ended the
// wait.
TEST_F(HubTest, KeyframeRequestsAreSpacedUnlessAKeyframeArrives) {
  auto a = join();
  auto run = pipelines.run(0);
  (void)run->controls();
  a->keyframe();
  EXPECT_TRUE(run->controls().empty()) << "the join asked less than 250 ms ago";
  clock->advance(250ms);
  a->keyframe();
  clock->advance(100ms);
  a->keyframe();
  clock->advance(100ms);
  a->keyframe();
  EXPECT_EQ(run->controls(), V{"keyframe"});
  run->emit(picture(true));
  a->keyframe();
  EXPECT_EQ(run->controls(), V{"keyframe"}) << "a keyframe picture lifts the limit";
}

// Both steps of 300 ms are longer than the 250 ms spacing, so spacing can't be what holds the
// second request back. By then a has its keyframe, and the codec switch alone is sent.
TEST_F(HubTest, SetCodecAsksForAKeyframeOnlyWhileWaitingForOne) {
  auto a = join(8'000'000, true, false);
  auto run = pipelines.run(0);
  (void)run->controls();
  clock->advance(300ms);
  a->set_codec(true);
  EXPECT_EQ(run->controls(), (V{"hevc on", "keyframe"}));
  run->emit(picture(true, true));
  clock->advance(300ms);
  a->set_codec(false);
  EXPECT_EQ(run->controls(), V{"hevc off"});
}

// A viewer without a gate counts as 0 remaining, so a's 100 ms alone give "gate 0". After 30 ms a
// has 70 ms left and b a fresh 100, and the smaller is sent. Once a clears its gate the result
// falls to 0 again.
TEST_F(HubTest, GateIsTheShortestRemainingOfAllViewers) {
  auto a = join();
  auto b = join();
  auto run = pipelines.run(0);
  (void)run->controls();
  a->gate(100ms);
  EXPECT_EQ(run->controls(), V{"gate 0"});
  clock->advance(30ms);
  b->gate(100ms);
  EXPECT_EQ(run->controls(), V{"gate 70"});
  a->gate(std::nullopt);
  EXPECT_EQ(run->controls(), V{"gate 0"});
}

// The lower bitrate wins while both are there, so b's join at 8,000,000 sends no new bitrate. When
// a leaves, the merge over b alone gives 8,000,000.
TEST_F(HubTest, LeavingReappliesForTheRestAndTheLastStopsThePipeline) {
  auto a = join(3'000'000);
  auto b = join(8'000'000);
  auto run = pipelines.run(0);
  EXPECT_EQ(run->controls(), (V{"bitrate 3000000", "hevc off", "chroma off", "picture 0/30/0", "keyframe"}));
  a.reset();
  EXPECT_EQ(run->controls(), V{"bitrate 8000000"});
  EXPECT_FALSE(run->stopped);
  EXPECT_EQ(hubs.size(), 1u);
  b.reset();
  EXPECT_TRUE(run->controls().empty()) << "nothing is applied for no viewers";
  EXPECT_TRUE(run->stopped);
  EXPECT_EQ(hubs.size(), 0u);
}

TEST_F(HubTest, TheLastViewerStopsThePipelineOutsideTheLocks) {
  auto a = join();
  auto run = pipelines.run(0);
  std::atomic<bool> done{false};
  // A pipeline's threads may be in the callback (State) or anywhere else
  // (here: the registry) when it is dropped; it waits for them.
  run->on_stop = [&] {
    auto f = std::async(std::launch::async, [&] {
      run->emit(media::event::Flag{true});
      (void)hubs.size();
    });
    // The wait has a limit because a held lock would block the probe for good. A failed
    // expectation wouldn't help there: the future of `std::async` waits for its thread when it is
    // destroyed, so the process is ended instead.
    done = f.wait_for(10s) == std::future_status::ready;
    if (!done) std::abort();  // a lock is held: the test would hang
  };
  a.reset();
  EXPECT_TRUE(done);
  EXPECT_TRUE(run->stopped);
}

TEST_F(HubTest, JoinFailsWithThePipelineErrorAndRegistersNothing) {
  pipelines.fail = true;
  EXPECT_THROW(join(), mavu_base::Error);
  EXPECT_EQ(hubs.size(), 0u);
}

TEST_F(HubTest, LoneViewerSwitchingDisplayKeepsItsHub) {
  auto a = join();
  auto run = pipelines.run(0);
  (void)run->captures();
  auto hub = a->hub();
  a->select_display("display-2");
  EXPECT_EQ(a->hub(), hub);
  EXPECT_EQ(pipelines.count(), 1u);
  EXPECT_EQ(run->captures(), V{"switch display-2"});
  a->select_display("display-2");
  EXPECT_TRUE(run->captures().empty()) << "choosing the display shown changes nothing";
}

// b shares its hub with a, so its switch can't move the common pipeline: it gets a second one,
// started with b's own 3,000,000. c then chooses a display that already has a hub and joins it, so
// the pipelines stay at two.
TEST_F(HubTest, SharedViewerGetsANewHubThatALaterViewerJoins) {
  auto a = join(5'000'000);
  auto b = join(3'000'000);
  auto run1 = pipelines.run(0);
  (void)run1->controls();
  b->select_display("display-2");
  ASSERT_EQ(pipelines.count(), 2u);
  auto run2 = pipelines.run(1);
  EXPECT_EQ(run2->fps, 30u);
  EXPECT_EQ(run2->bitrate, 3'000'000u);
  EXPECT_EQ(run2->captures(), (V{"switch display-2", "pointer off"}));
  EXPECT_NE(a->hub(), b->hub());
  EXPECT_EQ(run1->controls(), V{"bitrate 5000000"}) << "a's hub re-merged without b";
  EXPECT_EQ(hubs.size(), 2u);

  auto c = join();
  EXPECT_EQ(c->hub(), a->hub()) << "a new viewer joins the main display's hub";
  c->select_display("display-2");
  EXPECT_EQ(c->hub(), b->hub());
  EXPECT_EQ(pipelines.count(), 2u);
  EXPECT_EQ(b->others(), 1u);
}

TEST_F(HubTest, FailedStartForAnotherDisplayKeepsTheViewer) {
  mavu_base::log::Capture logs("warn");
  auto a = join();
  auto b = join();
  pipelines.fail = true;
  b->select_display("display-2");
  EXPECT_EQ(b->hub(), a->hub());
  bool warned = false;
  for (const auto& r : logs.records())
    warned |= r.message == "hub for another display: no display listed";
  EXPECT_TRUE(warned);
}

// Both hubs report display-1 once run2's list changes. a is asked first and stays, because its hub
// is the older; b then moves over, and the newer hub stops with its last viewer gone.
TEST_F(HubTest, TwoHubsOnOneDisplayMergeIntoTheOlder) {
  auto a = join();
  auto b = join();
  auto run1 = pipelines.run(0);
  run1->emit(displays({"display-1", "display-2"}, "display-1"));
  b->select_display("display-2");
  auto run2 = pipelines.run(1);
  auto older = a->hub();

  // The newer hub's display vanished: its pipeline falls back to the main one.
  run2->emit(displays({"display-1"}, "display-1"));
  a->on_displays();
  EXPECT_EQ(a->hub(), older);
  b->on_displays();
  EXPECT_EQ(b->hub(), older);
  EXPECT_TRUE(run2->stopped);
  EXPECT_FALSE(run1->stopped);
  EXPECT_EQ(hubs.size(), 1u);
  EXPECT_EQ(received(*b).back(), "displays") << "the replay of the older hub";
}

// run2 still reports display-1, as run1 does, but the display b chose is in the list. That tells a
// switch not finished yet from a display that is gone, and merging here would undo b's choice.
TEST_F(HubTest, ASwitchUnderWayIsNotMerged) {
  auto a = join();
  auto b = join();
  auto run1 = pipelines.run(0);
  run1->emit(displays({"display-1", "display-2"}, "display-1"));
  b->select_display("display-2");
  auto run2 = pipelines.run(1);
  run2->emit(displays({"display-1", "display-2"}, "display-1"));  // not switched yet
  b->on_displays();
  EXPECT_NE(b->hub(), a->hub());
  EXPECT_FALSE(run2->stopped);
}

TEST_F(HubTest, RefreshGoesToEveryRunningPipeline) {
  auto a = join();
  auto b = join();
  b->select_display("display-2");
  (void)pipelines.run(0)->captures();
  (void)pipelines.run(1)->captures();
  a->refresh_displays();
  EXPECT_EQ(pipelines.run(0)->captures(), V{"refresh"});
  EXPECT_EQ(pipelines.run(1)->captures(), V{"refresh"});
}

// Thirty pictures 500 ms apart cover 15 s with one viewer and log nothing. The 21 pictures after b
// joins span 10 s from first to last and give one line, with the lower bitrate of the two as
// target: 4,000,000 bit/s is 4000 kbps.
TEST_F(HubTest, SharedStreamLineOnlyWithTwoViewersOncePerWindow) {
  mavu_base::log::Capture logs("info");
  auto count = [&] {
    int n = 0;
    for (const auto& r : logs.records()) n += r.message == "hub: shared stream";
    return n;
  };
  auto a = join(4'000'000);
  auto run = pipelines.run(0);
  for (int i = 0; i < 30; ++i) {
    run->emit(picture(i == 0));
    clock->advance(500ms);
  }
  EXPECT_EQ(count(), 0) << "one viewer";
  auto b = join(6'000'000);
  logs.clear();
  for (int i = 0; i < 21; ++i) {
    run->emit(picture(false, false, 1000));
    clock->advance(500ms);
  }
  ASSERT_EQ(count(), 1);
  for (const auto& r : logs.records()) {
    if (r.message != "hub: shared stream") continue;
    EXPECT_EQ(r.field("viewers"), "2");
    EXPECT_EQ(r.field("target_kbps"), "4000");
    EXPECT_EQ(r.field("wishes"), "\"[4000, 6000]\"");
  }
}

TEST_F(HubTest, IdsComeFromOneCounter) {
  auto a = join();
  auto b = join();
  EXPECT_LT(a->id(), a->hub()->id()) << "the viewer takes its id before it starts a hub";
  EXPECT_LT(a->hub()->id(), b->id());
  const auto next = imp::next_id();
  EXPECT_GT(next, b->id());
}

}  // namespace
}  // namespace hubtest

// Concurrency of the agent state: these also run under ThreadSanitizer.
#include <atomic>
#include <thread>

#include "state/fixture.hpp"

namespace state_test {
namespace {

namespace rt = mavu_rt;
using mavu_proto::ipc::IpcEvent;
using mavu_proto::ipc::StatusInfo;

// Many threads change the status at once; the last event a subscriber
// receives is the final snapshot (each status event carries the whole
// snapshot, sent in the order the changes were made).
TEST_F(StateFixture, ConcurrentUpdatesEndWithTheCurrentSnapshot) {
  auto state = make();
  auto rx = state->events.subscribe();
  constexpr int kThreads = 8, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        if (i % 3 == 0) {
          state->rotate_temp_password();
        } else {
          state->update([&](StatusInfo& s) { s.device_name = std::to_string(t) + ":" + std::to_string(i); });
        }
      }
    });
  }
  std::optional<StatusInfo> last;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    for (;;) {
      auto r = rx.try_recv();
      if (!r) {
        if (done) {
          r = rx.try_recv();
          if (!r) return;
        } else {
          std::this_thread::yield();
          continue;
        }
      }
      if (std::holds_alternative<rt::broadcast::Closed>(*r)) return;
      if (auto* ev = std::get_if<IpcEvent>(&*r)) last = std::get<mavu_proto::ipc::event::Status>(*ev).info;
    }
  });
  for (auto& t : threads) t.join();
  done = true;
  reader.join();
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, state->status());
}

// Every kind of operation at once from many threads: no lost entries, no
// deadlock between the member locks.
TEST_F(StateFixture, MixedOperationsFromManyThreads) {
  auto state = make();
  state->use_store(dir / "sessions.bin");
  auto rx = state->events.subscribe();
  constexpr int kThreads = 6, kEach = 60;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const Key32 k = key(static_cast<std::uint8_t>(t + 1));
      for (int i = 0; i < kEach; ++i) {
        mavu_proto::ipc::SessionInfo row;
        row.peer_id = std::to_string(t);
        auto end = state->add_session(row);
        const auto conn = state->track_peer(row.peer_id, k, i % 2 == 0);
        const Key32 token = state->issue_resume(k, false);
        const Key32 ticket = state->issue_ticket(k, "approval");
        (void)state->use_ticket(ticket, k);
        (void)state->connected_peers();
        (void)state->remote_active();
        (void)state->secrets();
        state->release_ticket(ticket);
        state->end_resume(token);
        if (i % 10 == 0) state->end_by_owner(k, std::string("owner"));
        (void)state->held(k);
        state->remove_session(row.id);
        state->untrack_peer(conn);
      }
    });
  }
  for (auto& t : threads) t.join();
  const auto s = state->status();
  EXPECT_TRUE(s.sessions.empty());
  EXPECT_FALSE(s.session);
  EXPECT_TRUE(state->peers_list().empty());
  EXPECT_LE(state->resume_entries().size(), static_cast<std::size_t>(kThreads));
}

}  // namespace
}  // namespace state_test

/*
 * Checks the connection log through its free functions and through the JSON it leaves on disk.
 * Each fixture has an account-bound agent state and a log on a manual clock, so a test can start a
 * record, move the time, end or resume the record, and then read it back. The log's records are
 * shared data behind log->mu, so the tests take that lock before they touch log->saved directly.
 * Other cases build a second log on the same file to see what a restart makes of it, or pass text
 * straight to the parser.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "mavu_agent/connlog.hpp"
#include "state/fixture.hpp"

namespace {
using namespace state_test;
namespace cl = mavu_agent::connlog;
using mavu_net::SocketAddr;
using mavu_proto::SessionKind;

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The members depend on their order: file needs the base's dir, and log needs file as well as the
// base's clock. Moving log above file would hand it a path that is not yet constructed.
struct ConnlogTest : StateFixture {
  std::filesystem::path file = dir / "connections.json";
  std::shared_ptr<st::AgentState> st = bound();
  std::shared_ptr<cl::Log> log = std::make_shared<cl::Log>(file, clock);

  // The account binding is what lets cl::start open a record at all; a state from a plain make()
  // gets none.
  std::shared_ptr<st::AgentState> bound() {
    Config c;
    c.account = mavu_account::Binding{"01234567-89ab-cdef-0123-456789abcdef", "o@example.com"};
    return make(c);
  }
  // The default method gives via "temporary", and key(9) shows up in the file as repeated "09".
  // Tests that resume pass "resume" as the method and keep the same key and kind, so that the log
  // can find the earlier record.
  cl::Details details(std::string method = "temporary password", SessionKind kind = SessionKind::Control) {
    cl::Details d;
    d.addr = *SocketAddr::parse("203.0.113.77:5000");
    d.method = std::move(method);
    d.name = "Laptop";
    d.key = key(9);
    d.device_id = 123456789;
    d.kind = kind;
    return d;
  }
  // Returns a copy made under the lock, so the caller can inspect it while the log goes on
  // changing. An unknown ref fails the test and yields an empty record, which keeps the following
  // expectations from crashing.
  cl::Rec rec(const std::string& ref) {
    std::lock_guard lk(log->mu);
    for (auto& r : log->saved.recs)
      if (r.ev.ref == ref) return r;
    ADD_FAILURE() << "no record " << ref;
    return {};
  }
  std::size_t count() {
    std::lock_guard lk(log->mu);
    return log->saved.recs.size();
  }
};

TEST_F(ConnlogTest, NotBoundRecordsNothing) {
  auto unbound = make();
  EXPECT_FALSE(cl::start(log, *unbound, details()));
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(ConnlogTest, NewRecordAndItsFile) {
  auto r = cl::start(log, *st, details());
  ASSERT_TRUE(r);
  auto x = rec(r->ref());
  EXPECT_EQ(x.ev.ref.size(), 32u);
  EXPECT_EQ(x.ev.via, "temporary");
  EXPECT_EQ(x.ev.kind, "control");
  EXPECT_EQ(x.ev.path, "direct");
  EXPECT_EQ(x.ev.remote, "203.0.113.0/24");
  EXPECT_EQ(x.ev.started_at, 1'700'000'000u);
  EXPECT_FALSE(x.ev.ended_at);
  struct stat sb {};
  ASSERT_EQ(stat(file.c_str(), &sb), 0);
  // The file names who connected, so its mode must give access to the owner alone.
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(dir / "connections.json.tmp"));
  const std::string text = read(file);
  // Finding the text at offset 0 pins the field order and the compact form as well as the values.
  // The next check does the same for the tail, where alive_at and deny follow the records.
  EXPECT_EQ(text.find("{\"recs\":[{\"ref\":\"" + r->ref() + "\",\"peer_pubkey\":\"0909"), 0u) << text;
  EXPECT_NE(text.find("\"alive_at\":1700000000,\"deny\":[]}"), std::string::npos) << text;
  auto parsed = cl::parse(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->recs.at(0).ev, x.ev);
}

TEST_F(ConnlogTest, ViaAndMasks) {
  // The flag does not override a method that names its own kind: "temporary password" stays
  // "temporary" even when it is true. It decides the result for "resume", which becomes "account"
  // when the flag is set.
  struct Case {
    const char* method;
    bool same;
    const char* via;
  } vias[] = {{"account", false, "account"},          {"approval", false, "approval"},
              {"fixed password", false, "fixed"},     {"permanent password", false, "fixed"},
              {"temporary password", true, "temporary"}, {"resume", false, "resume"},
              {"resume", true, "account"},            {"odd", true, "account"}};
  for (auto& c : vias) EXPECT_EQ(cl::via_for(c.method, c.same), c.via) << c.method;
  // An IPv4 address mapped into IPv6 is masked as IPv4, to /24. Real IPv6 keeps its first 48 bits,
  // which is three groups, so ::1 is left with nothing but zeros.
  EXPECT_EQ(cl::mask_remote(*SocketAddr::parse("[::ffff:198.51.100.9]:1")), "198.51.100.0/24");
  EXPECT_EQ(cl::mask_remote(*SocketAddr::parse("[2001:db8:abcd:12::1]:1")), "2001:db8:abcd::/48");
  EXPECT_EQ(cl::mask_remote(*SocketAddr::parse("[::1]:1")), "::/48");

  auto d = details();
  d.relayed = true;
  d.name.clear();
  for (int i = 0; i < 100; ++i) d.name += i % 2 ? "\xC3\xA9" : "x";  // 100 characters, half of them two bytes
  auto r = cl::start(log, *st, d);
  auto x = rec(r->ref());
  EXPECT_EQ(x.ev.path, "relay");
  // A relayed connection stores no remote network, although the details still carry an address.
  EXPECT_FALSE(x.ev.remote);
  // The cut counts characters, not bytes: the first 64 are 32 times "x" and 32 two-byte letters,
  // so 32 + 64 = 96 bytes, and no letter is split.
  EXPECT_EQ(x.ev.peer_name.size(), 96u);  // 64 characters
}

TEST_F(ConnlogTest, ResumeWithinTheWindowContinuesTheRecord) {
  std::string ref;
  {
    auto r = cl::start(log, *st, details());
    ref = r->ref();
    clock->advance(30s);
    cl::end(*log, ref, true);
  }  // the handle's own end must not take the window away
  EXPECT_TRUE(rec(ref).resume_until);
  // 124 s is the last whole second inside the window; the next test shows that 125 s is already
  // too late.
  clock->advance(124s);
  auto again = cl::start(log, *st, details("resume"));
  EXPECT_EQ(again->ref(), ref);
  EXPECT_FALSE(rec(ref).ev.ended_at);
  // The continued record keeps the way the controller first got in; the method "resume" does not
  // replace it.
  EXPECT_EQ(rec(ref).ev.via, "temporary");
  EXPECT_EQ(count(), 1u);
  // Another kind opens a new record.
  auto files = cl::start(log, *st, details("resume", SessionKind::Files));
  EXPECT_NE(files->ref(), ref);
  EXPECT_EQ(rec(files->ref()).ev.via, "resume");
}

TEST_F(ConnlogTest, AfterTheWindowOrAHardEndANewRecord) {
  auto r = cl::start(log, *st, details());
  const std::string ref = r->ref();
  cl::end(*log, ref, true);
  // The window's end is exclusive: a resume exactly 125 s after the end opens a new record.
  clock->advance(125s);
  auto late = cl::start(log, *st, details("resume"));
  EXPECT_NE(late->ref(), ref);

  const std::string ref2 = late->ref();
  // With false the record ends for good, so even a resume at the same instant must open another
  // one.
  cl::end(*log, ref2, false);
  EXPECT_NE(cl::start(log, *st, details("resume"))->ref(), ref2);
}

// Dropping the handle without calling cl::end counts as a hard end: the record is closed and gets
// no resume window.
TEST_F(ConnlogTest, DroppedHandleEndsTheRecord) {
  std::string ref;
  {
    auto r = cl::start(log, *st, details());
    ref = r->ref();
  }
  EXPECT_TRUE(rec(ref).ev.ended_at);
  EXPECT_FALSE(rec(ref).resume_until);
}

TEST_F(ConnlogTest, OwnerEndedAndOver) {
  auto r = cl::start(log, *st, details());
  const std::string ref = r->ref();
  {
    std::lock_guard lk(log->mu);
    // Set by hand here; the flag must win over the true passed to cl::end below, so that a
    // controller the owner has thrown out cannot resume.
    log->saved.recs[0].owner_ended = true;
  }
  cl::end(*log, ref, true);
  EXPECT_FALSE(rec(ref).resume_until);
  EXPECT_NE(cl::start(log, *st, details("resume"))->ref(), ref);

  auto s = cl::start(log, *st, details("approval", SessionKind::View));
  cl::end(*log, s->ref(), true);
  const auto before = std::filesystem::last_write_time(file);
  cl::over(*log, key(8));  // nothing of this controller: nothing written
  // An unchanged modification time shows that cl::over skips the save when no record belongs to
  // the key.
  EXPECT_EQ(std::filesystem::last_write_time(file), before);
  cl::over(*log, key(9));
  EXPECT_FALSE(rec(s->ref()).resume_until);
}

TEST_F(ConnlogTest, EndClampsAndUnknownRefRewrites) {
  auto r = cl::start(log, *st, details());
  // The wall clock is set back to before the record's start. The end is then raised to the start
  // time, so a record cannot end before it began.
  clock->set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(1'600'000'000)));
  cl::end(*log, r->ref(), false);
  EXPECT_EQ(rec(r->ref()).ev.ended_at, 1'700'000'000u);
  std::filesystem::remove(file);
  // An unknown ref changes no record but still saves, which is why the removed file is back
  // afterwards.
  cl::end(*log, "nope", true);
  EXPECT_TRUE(std::filesystem::exists(file));
}

TEST_F(ConnlogTest, DenyList) {
  {
    std::lock_guard lk(log->mu);
    // The clock stands at 1'700'000'000, so the first entry expires exactly now and the second one
    // second later. An entry applies while its time is greater than now.
    log->saved.deny = {{mavu_crypto::to_hex(key(9)), 1'700'000'000}, {mavu_crypto::to_hex(key(7)), 1'700'000'001}};
  }
  EXPECT_FALSE(cl::denied(*log, key(9)));  // until == now
  EXPECT_TRUE(cl::denied(*log, key(7)));
  EXPECT_FALSE(cl::denied(*log, key(1)));
}

TEST_F(ConnlogTest, RestartClosesOpenRecordsAtTheCutOff) {
  auto r = cl::start(log, *st, details());
  const std::string ref = r->ref();
  {
    std::lock_guard lk(log->mu);
    // Stands for the last time the agent was known to run, 50 s after the record began.
    // save_locked expects the caller to hold the mutex, as this block does.
    log->saved.alive_at = 1'700'000'050;
    log->saved.deny = {{"aa", 1'700'000'500}, {"bb", 1'699'000'000}};
    log->save_locked();
  }
  clock->advance(3600s);
  clock->set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(1'700'003'600)));
  auto reloaded = std::make_shared<cl::Log>(file, clock);
  {
    std::lock_guard lk(reloaded->mu);
    ASSERT_EQ(reloaded->saved.recs.size(), 1u);
    // A record left open is closed at alive_at, not at the load time 3550 s later, so the downtime
    // does not count as connection time.
    EXPECT_EQ(reloaded->saved.recs[0].ev.ended_at, 1'700'000'050u);
    EXPECT_TRUE(reloaded->saved.recs[0].resume_until);
    EXPECT_TRUE(reloaded->saved.deny.empty());  // both expired by now
  }
  // The resume window runs from the load: 100 s after it the controller still continues its
  // record, although the cut-off lies much further back.
  clock->advance(100s);
  auto again = cl::start(reloaded, *st, details("resume"));
  EXPECT_EQ(again->ref(), ref);
}

TEST_F(ConnlogTest, FileForms) {
  const std::string one =
      R"({"ref":"r1","peer_pubkey":"k","peer_device_id":1,"peer_name":"n","same_account":false,"via":"fixed",)"
      R"("kind":"view","started_at":100})";
  auto p = cl::parse(R"({"recs":[)" + one + "]}");
  ASSERT_TRUE(p);
  // Missing optional fields get defaults: alive_at 0, an empty deny list, on_server false and no
  // path. The list recs and a record's basic fields are required, as the refusals below show.
  EXPECT_EQ(p->alive_at, 0u);
  EXPECT_TRUE(p->deny.empty());
  EXPECT_FALSE(p->recs.at(0).on_server);
  EXPECT_FALSE(p->recs.at(0).ev.path);
  EXPECT_FALSE(cl::parse(R"({"alive_at":5,"deny":[]})"));
  EXPECT_FALSE(cl::parse(R"({"recs":[{"ref":"r1"}]})"));
  // Drops the closing brace and appends a second "ref", so the object is well formed but names a
  // key twice; the parser refuses that instead of picking one.
  EXPECT_FALSE(cl::parse(R"({"recs":[)" + one.substr(0, one.size() - 1) + R"(,"ref":"again"}]})"));
  EXPECT_FALSE(cl::parse("not json"));

  // Without alive_at the cut-off is the load time.
  dir.write("connections.json", R"({"recs":[)" + one + "]}");
  cl::Log l(file, clock);
  std::lock_guard lk(l.mu);
  EXPECT_EQ(l.saved.recs.at(0).ev.ended_at, 1'700'000'000u);
  // A file without recs loads empty.
  dir.write("connections.json", R"({"alive_at":5})");
  cl::Log empty(file, clock);
  std::lock_guard lk2(empty.mu);
  EXPECT_TRUE(empty.saved.recs.empty());
}

}  // namespace

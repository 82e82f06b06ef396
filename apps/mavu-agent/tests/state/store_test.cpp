/*
 * Checks that temporary password, resume tokens and file tickets survive a restart through one
 * JSON file. The KeptDocument tests pin the text form on its own; the others go through use_store,
 * which reads an existing file, takes over what is still valid and writes the file anew. Later
 * changes are written as they happen. The file holds wall-clock seconds while the running state
 * uses deadlines on its own clock, so much of the arithmetic here is the conversion between the
 * two.
 */
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "fixture.hpp"
#include "mavu_base/log_setup.hpp"

namespace state_test {
namespace {

namespace fs = std::filesystem;
const Key32 A = key(0xA1), B = key(0xB2);

// Reads raw bytes, since the tests compare the file exactly. A missing file gives an empty string,
// not an error.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
void write(const fs::path& p, std::string_view s) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << s;
}

// A token made of one repeated byte, as hex.
std::string hx(std::uint8_t b) { return st::hex32(key(b)); }

TEST(KeptDocument, GoldenBytes) {
  st::Kept k;
  k.saved = 1700000000;
  k.temp_password = "abcd2345";
  k.resume.push_back(st::KeptResume{key(1), key(0xAB), 1700000150, true});
  k.tickets.push_back(st::KeptTicket{key(2), key(0xAB), "temporary password", 1700000600});
  // Fixes member order and the absence of blanks, byte for byte; the second check reads the same
  // text back, so writer and reader cannot drift apart together unnoticed.
  const std::string golden =
      "{\"saved\":1700000000,\"temp_password\":\"abcd2345\",\"resume\":[{\"token\":\"" + hx(1) + "\",\"peer\":\"" +
      hx(0xAB) + "\",\"until\":1700000150,\"account\":true}],\"tickets\":[{\"token\":\"" + hx(2) + "\",\"peer\":\"" +
      hx(0xAB) + "\",\"via\":\"temporary password\",\"until\":1700000600}]}";
  EXPECT_EQ(st::write_kept(k), golden);
  EXPECT_EQ(st::read_kept(golden), k);
}

TEST(KeptDocument, StrictReader) {
  const std::string ok_resume = "{\"token\":\"" + hx(1) + "\",\"peer\":\"" + hx(2) + "\",\"until\":5,\"account\":false}";
  struct Case {
    std::string text;
    bool ok;
  };
  // The password may be missing or null, and unknown members and outer blanks are accepted.
  // Missing lists, repeated members, negative times, wrong types and text after the end are not,
  // and one bad element fails the whole document.
  const std::vector<Case> cases = {
      {"{\"saved\":1,\"resume\":[],\"tickets\":[]}", true},
      {" {\"saved\":1,\"temp_password\":null,\"resume\":[" + ok_resume + "],\"tickets\":[],\"x\":[1]} ", true},
      {"{\"saved\":1,\"resume\":[]}", false},
      {"{\"saved\":1,\"saved\":2,\"resume\":[],\"tickets\":[]}", false},
      {"{\"saved\":-1,\"resume\":[],\"tickets\":[]}", false},
      {"{\"saved\":1,\"resume\":[{\"token\":\"" + hx(1).substr(1) + "\",\"peer\":\"" + hx(2) +
           "\",\"until\":5,\"account\":false}],\"tickets\":[]}",
       false},  // 63 digits
      {"{\"saved\":1,\"resume\":[{\"token\":\"" + hx(1) + "\",\"peer\":\"" + hx(2) +
           "\",\"until\":-1,\"account\":false}],\"tickets\":[]}",
       false},
      {"{\"saved\":1,\"resume\":[{\"token\":\"" + hx(1) + "\",\"peer\":\"" + hx(2) + "\",\"until\":5}],\"tickets\":[]}",
       false},  // missing account
      {"{\"saved\":1,\"resume\":[],\"tickets\":[{\"token\":\"" + hx(1) + "\",\"peer\":\"" + hx(2) +
           "\",\"via\":3,\"until\":5}]}",
       false},
      {"{\"saved\":1,\"resume\":[],\"tickets\":[]} x", false},
      {"[]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.ok)
      EXPECT_NO_THROW(st::read_kept(c.text));
    else
      EXPECT_THROW(st::read_kept(c.text), mavu_base::Error);
  }
  // Upper-case digits are read too: 64 times "A" gives 32 bytes of 0xAA.
  EXPECT_EQ(st::parse_hex32(std::string(64, 'A')), key(0xAA));
}

TEST_F(StateFixture, FirstStartWritesAFreshStore) {
  mavu_base::log::Capture logs("trace");
  auto st = make();
  st->use_store(dir / "sessions.bin");
  // The file must exist right after use_store, before anything is issued, and must hold the
  // password already shown in the status.
  const auto text = read(dir / "sessions.bin");
  EXPECT_EQ(text, "{\"saved\":1700000000,\"temp_password\":\"" + st->status().temp_password +
                      "\",\"resume\":[],\"tickets\":[]}");
  struct stat sb{};
  ASSERT_EQ(::stat((dir / "sessions.bin").c_str(), &sb), 0);
  // The mask removes the file type bits. Only the owner may read or write, because tokens and
  // password stand in the file as plain text.
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  EXPECT_TRUE(logs.records().empty());
}

TEST_F(StateFixture, SnapshotOnAFixedClock) {
  auto st = make();
  st->use_store(dir / "sessions.bin");
  // Its session is still running, so it has no deadline yet; each snapshot writes it as 150 s from
  // that moment.
  const Key32 running = st->issue_resume(A, true);
  const Key32 ended = st->issue_resume(B, false);
  // Starts the 150 s at once, so this entry keeps ageing while the running one does not.
  st->end_resume(ended);
  const Key32 ticket = st->issue_ticket(A, "approval");
  clock->advance(std::chrono::milliseconds(10'500));  // 10.5 s: fractions are dropped
  st->persist();
  const std::uint64_t now = 1700000010;
  // The wall time 1700000010.5 is cut to 1700000010. The ended token has 150 - 10.5 = 139.5 s
  // left, cut to 139. The running token gets a full 150 s, and the ticket a full 600 s although it
  // was issued 10.5 s earlier.
  EXPECT_EQ(read(dir / "sessions.bin"),
            "{\"saved\":" + std::to_string(now) + ",\"temp_password\":\"" + st->status().temp_password +
                "\",\"resume\":[{\"token\":\"" + st::hex32(running) + "\",\"peer\":\"" + st::hex32(A) +
                "\",\"until\":" + std::to_string(now + 150) + ",\"account\":true},{\"token\":\"" + st::hex32(ended) +
                "\",\"peer\":\"" + st::hex32(B) + "\",\"until\":" + std::to_string(now + 139) +
                ",\"account\":false}],\"tickets\":[{\"token\":\"" + st::hex32(ticket) + "\",\"peer\":\"" +
                st::hex32(A) + "\",\"via\":\"approval\",\"until\":" + std::to_string(now + 600) + "}]}");
}

TEST_F(StateFixture, RestoreAfterARestart) {
  Key32 token{}, ticket{};
  std::string pw;
  {
    auto st = make();
    st->use_store(dir / "sessions.bin");
    token = st->issue_resume(A, false);  // its session runs: written as 150 s
    ticket = st->issue_ticket(A, "permanent password");
    // No persist() call comes before the state goes away: issuing the token and the ticket must
    // have brought them into the file.
    pw = st->status().temp_password;
  }
  struct Case {
    std::chrono::seconds later;
    bool token_ok;
    bool ticket_ok;
  };
  const fs::path saved = dir / "saved.bin";
  // Each start below rewrites sessions.bin, so every round begins from this untouched copy.
  fs::copy_file(dir / "sessions.bin", saved);
  for (const Case c : {Case{100s, true, true}, Case{151s, false, true}, Case{300s, false, true}}) {
    SCOPED_TRACE(c.later.count());
    fs::copy_file(saved, dir / "sessions.bin", fs::copy_options::overwrite_existing);
    auto clk = std::make_shared<mavu_base::ManualClock>();
    // The new clock shares only the wall time with the old one, as after a real restart, so
    // remaining times must come from the wall-clock values in the file.
    clk->set_wall(clock->wall_now() + c.later);
    st::Options o = options();
    o.clock = clk;
    mavu_base::log::Capture logs("info");
    auto st = std::make_shared<st::AgentState>(Config{}, identity, o);
    st->use_store(dir / "sessions.bin");
    EXPECT_EQ(st->status().temp_password, pw);
    const auto tickets = st->files_tickets();
    ASSERT_EQ(tickets.size(), 1u);
    EXPECT_EQ(tickets[0].uses, 0u);
    EXPECT_EQ(tickets[0].via, "permanent password");
    // The time spent switched off counts: after 100 s a ticket has 500 s left, after 300 s it has
    // 300 s.
    EXPECT_EQ(tickets[0].deadline - clk->now(), 600s - c.later);
    if (c.token_ok) {
      ASSERT_EQ(st->resume_entries().size(), 1u);
      EXPECT_EQ(*st->resume_entries()[0].deadline - clk->now(), 150s - c.later);
      // The false is the token's account flag, not a failure; a token that was not found would
      // give no value.
      EXPECT_EQ(st->take_resume(token, A), false);
      ASSERT_EQ(logs.records().size(), 1u);
      EXPECT_EQ(logs.records()[0].message, "resume tokens from before the restart");
      EXPECT_EQ(logs.records()[0].field("n"), "1");
    } else {
      // At 151 s the token's 150 s are over, so it is dropped without the log line, while the
      // ticket with its 600 s still works.
      EXPECT_TRUE(st->resume_entries().empty());
      EXPECT_TRUE(logs.records().empty());
    }
    EXPECT_EQ(st->use_ticket(ticket, A), "permanent password");
  }
}

TEST_F(StateFixture, RestoreRules) {
  const std::uint64_t now = 1700000000;
  auto res = [](std::uint8_t t, std::uint8_t p, std::uint64_t until) {
    return "{\"token\":\"" + hx(t) + "\",\"peer\":\"" + hx(p) + "\",\"until\":" + std::to_string(until) +
           ",\"account\":false}";
  };
  // Upper-case hex, a repeated peer (the later one wins), an expired element,
  // an unknown via, a far-future until that must not harm the others.
  std::string upper = hx(0xAB);
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Token 1 loses to token 2 because both name peer 9. Token 4 ends exactly now, which counts as
  // expired. That leaves token 2 and the upper-case one, in file order.
  const std::string doc = "{\"saved\":1,\"temp_password\":\"\",\"resume\":[" + res(1, 9, now + 50) + "," +
                          res(2, 9, now + 60) + "," + res(4, 8, now) + ",{\"token\":\"" + upper +
                          "\",\"peer\":\"" + hx(7) + "\",\"until\":18446744073709551615,\"account\":true}" +
                          "],\"tickets\":[{\"token\":\"" + hx(5) + "\",\"peer\":\"" + hx(9) +
                          "\",\"via\":\"weird\",\"until\":" + std::to_string(now + 10) + "}]}";
  write(dir / "sessions.bin", doc);
  auto st = make();
  const auto pw = st->status().temp_password;
  st->use_store(dir / "sessions.bin");
  EXPECT_EQ(st->status().temp_password, pw) << "an empty stored password keeps the drawn one";
  const auto entries = st->resume_entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].token, key(2));
  EXPECT_EQ(*entries[0].deadline - clock->now(), 60s);
  EXPECT_EQ(entries[1].token, key(0xAB));
  // Such a time lies beyond the clock's range and is capped at its maximum; an overflow could have
  // made the token look expired.
  EXPECT_EQ(*entries[1].deadline, mavu_base::Clock::Instant::max());
  ASSERT_EQ(st->files_tickets().size(), 1u);
  // An unknown via does not cost the ticket; it is kept under the name "resume".
  EXPECT_EQ(st->files_tickets()[0].via, "resume");
  // use_store writes back what it took over, so the file is normalised even though nothing was
  // issued since.
  const auto text = read(dir / "sessions.bin");
  EXPECT_NE(text.find(hx(0xAB)), std::string::npos) << "rewritten in lower case";
  EXPECT_EQ(text.find(upper), std::string::npos);
  EXPECT_NE(text.find("\"temp_password\":\"" + pw + "\""), std::string::npos);
}

TEST_F(StateFixture, BadStoreIsIgnoredAndReplaced) {
  // The second text is valid JSON with a time far ahead, so it is the 63-digit token that spoils
  // it, not its age. The third fails on a negative time.
  const std::string bad[] = {
      "not json",
      "{\"saved\":1,\"resume\":[{\"token\":\"" + hx(1).substr(1) + "\",\"peer\":\"" + hx(2) +
          "\",\"until\":9999999999,\"account\":false}],\"tickets\":[]}",
      "{\"saved\":1,\"resume\":[{\"token\":\"" + hx(1) + "\",\"peer\":\"" + hx(2) +
          "\",\"until\":-1,\"account\":false}],\"tickets\":[]}",
  };
  for (const auto& text : bad) {
    SCOPED_TRACE(text);
    write(dir / "sessions.bin", text);
    mavu_base::log::Capture logs("trace");
    auto st = make();
    st->use_store(dir / "sessions.bin");
    EXPECT_TRUE(st->resume_entries().empty());
    EXPECT_EQ(read(dir / "sessions.bin"), "{\"saved\":1700000000,\"temp_password\":\"" +
                                              st->status().temp_password + "\",\"resume\":[],\"tickets\":[]}");
    // Falling back to a fresh store is silent, even at trace level.
    EXPECT_TRUE(logs.records().empty());
  }
}

TEST_F(StateFixture, LeftoverTmpAndUnwritableStore) {
  // A leftover from an interrupted write must neither block the next write nor remain after it.
  write(dir / "sessions.tmp", "half a write");
  auto st = make();
  st->use_store(dir / "sessions.bin");
  EXPECT_TRUE(fs::exists(dir / "sessions.bin"));
  EXPECT_FALSE(fs::exists(dir / "sessions.tmp"));

  // A store whose folder cannot exist (its parent is a file).
  write(dir / "plain", "x");
  mavu_base::log::Capture logs("warn");
  auto st2 = make();
  st2->use_store(dir / "plain" / "data" / "sessions.bin");
  const Key32 t = st2->issue_resume(A, false);
  // Both use_store and issue_resume try to write, and each failure gives a warning, but neither
  // call throws.
  ASSERT_GE(logs.records().size(), 2u);
  // rfind with position 0 tests whether the message starts with this text; the cause that follows
  // depends on the system.
  for (const auto& r : logs.records()) EXPECT_EQ(r.message.rfind("keeping resume tokens: ", 0), 0u) << r.message;
  EXPECT_EQ(st2->take_resume(t, A), false) << "memory keeps working";
}

}  // namespace
}  // namespace state_test

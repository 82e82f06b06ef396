/*
 * Pins down how agent settings become JSON text and come back, which passwords are accepted and in
 * what form they are stored, and what the data directory holds on disk. The two golden texts near
 * the top are shared by the serialising and saving tests, so a changed key, order or indent shows
 * up in both. Tests that save or load point the data directory at a temporary folder through an
 * Env table. The last two tests fork, because a lock and a temporary file are judged by the
 * process they belong to.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include "mavu_agent/config.hpp"
#include "mavu_base/log_setup.hpp"
#include "mavu_proto/text.hpp"
#include "mavu_testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using mavu_agent::config::Config;
using mavu_base::Env;

// Binary mode keeps the bytes as they are on disk, which the golden comparisons rely on. A file
// that cannot be opened reads as an empty string, so a missing file appears as a mismatch in the
// caller.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The mask drops the file type but keeps the setuid, setgid and sticky bits, so a comparison with
// 0700 also fails if one of those is set. A failed stat is recorded and then yields 0 from the
// zeroed struct.
unsigned mode_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// An unset setting is written as null rather than left out, so every key of the saved form appears
// here in its fixed order. The text ends at the brace, without a newline.
const char* const kAllAbsent =
    "{\n"
    "  \"server\": null,\n"
    "  \"fixed_salt\": null,\n"
    "  \"fixed_hash\": null,\n"
    "  \"device_name\": null,\n"
    "  \"bitrate_kbps\": null,\n"
    "  \"fps\": null,\n"
    "  \"file_transfer\": null,\n"
    "  \"file_browse\": null,\n"
    "  \"audio\": null,\n"
    "  \"clipboard\": null,\n"
    "  \"account\": null,\n"
    "  \"account_control\": null,\n"
    "  \"share_wallpaper\": null,\n"
    "  \"auto_update\": null,\n"
    "  \"update_url\": null,\n"
    "  \"update_channel\": null,\n"
    "  \"hosting\": null,\n"
    "  \"crash_reports\": null,\n"
    "  \"keep_awake\": null,\n"
    "  \"port_mapping\": null,\n"
    "  \"language\": null\n"
    "}";

// The values differ from null in each field and stress the writer: the largest 32-bit number, a
// name with a non-ASCII letter and quotes, and a nested account. The server_key is set only to
// prove that it stays out of the text, so a caller that compares with a loaded Config has to reset
// it first.
Config everything_set() {
  Config c;
  c.server = "wss://example.net/v1/signal";
  c.fixed_salt = std::string(32, 'a');
  c.fixed_hash = std::string(64, 'b');
  c.device_name = "Büro \"Mac\"";
  c.bitrate_kbps = 4294967295u;
  c.fps = 30;
  c.file_transfer = false;
  c.file_browse = true;
  c.audio = false;
  c.clipboard = true;
  c.account = mavu_account::Binding{"u-1", "anna@example.com"};
  c.account_control = false;
  c.share_wallpaper = false;
  c.auto_update = true;
  c.update_url = "https://updates.example.net";
  c.update_channel = "beta";
  c.hosting = false;
  c.crash_reports = true;
  c.keep_awake = false;
  c.port_mapping = true;
  c.language = "de";
  c.server_key = "never written";
  return c;
}

// Quotes in the name are escaped while the non-ASCII letter stays as plain UTF-8, and the account
// opens a second level of indent.
const char* const kEverything =
    "{\n"
    "  \"server\": \"wss://example.net/v1/signal\",\n"
    "  \"fixed_salt\": \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\",\n"
    "  \"fixed_hash\": \"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\",\n"
    "  \"device_name\": \"Büro \\\"Mac\\\"\",\n"
    "  \"bitrate_kbps\": 4294967295,\n"
    "  \"fps\": 30,\n"
    "  \"file_transfer\": false,\n"
    "  \"file_browse\": true,\n"
    "  \"audio\": false,\n"
    "  \"clipboard\": true,\n"
    "  \"account\": {\n"
    "    \"user_id\": \"u-1\",\n"
    "    \"email\": \"anna@example.com\"\n"
    "  },\n"
    "  \"account_control\": false,\n"
    "  \"share_wallpaper\": false,\n"
    "  \"auto_update\": true,\n"
    "  \"update_url\": \"https://updates.example.net\",\n"
    "  \"update_channel\": \"beta\",\n"
    "  \"hosting\": false,\n"
    "  \"crash_reports\": true,\n"
    "  \"keep_awake\": false,\n"
    "  \"port_mapping\": true,\n"
    "  \"language\": \"de\"\n"
    "}";

TEST(ConfigFile, GoldenBytes) {
  EXPECT_EQ(Config{}.serialise(), kAllAbsent);
  EXPECT_EQ(everything_set().serialise(), kEverything);
  // The saved text reads back as the same settings (server_key is never written).
  Config back = *Config::parse(kEverything);
  Config expect = everything_set();
  expect.server_key.reset();
  EXPECT_EQ(back, expect);
}

// The getters supply these values when the optional fields are unset. The fields themselves stay
// empty, which is why a default Config still serialises to nulls.
TEST(ConfigFile, Defaults) {
  const Config c;
  EXPECT_EQ(c.features(), (mavu_proto::ipc::Features{true, true, true, true}));
  EXPECT_TRUE(c.hosting_on());
  EXPECT_TRUE(c.keep_awake_on());
  EXPECT_TRUE(c.port_mapping_on());
  EXPECT_TRUE(c.share_wallpaper_on());
  EXPECT_TRUE(c.auto_update_on());
  EXPECT_FALSE(c.crash_reports_on());
  EXPECT_FALSE(c.account_control_on());  // not bound
  EXPECT_EQ(c.channel(), "stable");
  EXPECT_EQ(c.frame_rate(), 60u);
  EXPECT_EQ(c.bitrate(), 50000u);
  EXPECT_EQ(mavu_agent::config::kRetiredDomain.size(), 10u);
}

// Parsing is all or nothing: one field of the wrong type refuses the whole text, even when the
// other fields are good. In the case with fps as a string, the valid device_name is not rescued.
TEST(ConfigFile, LoadCases) {
  const std::string retired(mavu_agent::config::kRetiredDomain);
  struct Case {
    std::string text;
    bool valid;
    // Left empty where validity is the whole point of the case.
    std::function<void(const Config&)> check = {};
  };
  // The numbers sit on the edges of an unsigned 32-bit integer: 4294967295 is accepted, while
  // 4294967296 and -1 are refused. 60.0 is refused as well, so a whole value written as a fraction
  // does not count as an integer. A repeated known key is an error, but a repeated unknown one is
  // not.
  const std::vector<Case> cases = {
      {"{}", true},
      {"  {\"hosting\": false, \"extra\": [1, {\"x\": null}]}  \n", true,
       [](const Config& c) { EXPECT_EQ(c.hosting, false); }},
      {"{\"fps\": \"60\", \"device_name\": \"Mac\"}", false},
      {"{\"fps\": 1.5}", false},
      {"{\"fps\": 60.0}", false},
      {"{\"fps\": -1}", false},
      {"{\"fps\": 4294967296}", false},
      {"{\"fps\": 4294967295}", true, [](const Config& c) { EXPECT_EQ(c.fps, 4294967295u); }},
      {"{\"fps\": null, \"device_name\": \"\"}", true,
       [](const Config& c) {
         // Null means the same as an absent key, whereas an empty string is a value of its own and
         // is kept.
         EXPECT_FALSE(c.fps);
         EXPECT_EQ(c.device_name, "");
       }},
      {"{\"hosting\": true, \"hosting\": false}", false},
      {"{\"other\": 1, \"other\": 2}", true},  // keys outside the table are skipped whatever they hold
      {"{\"hosting\": 1}", false},
      {"{\"server\": 5}", false},
      {"{\"account\": {\"user_id\": \"u\"}}", false},
      {"{\"account\": {\"user_id\": \"u\", \"email\": null}}", false},
      {"{\"account\": null}", true, [](const Config& c) { EXPECT_FALSE(c.account); }},
      {"{\"account\": {\"email\": \"e@x\", \"user_id\": \"u\", \"extra\": 1}}", true,
       [](const Config& c) { EXPECT_EQ(c.account, (mavu_account::Binding{"u", "e@x"})); }},
      {"[]", false},
      {"{} {}", false},
      {"{", false},
      {"", false},
      {"{\"server_key\": \"k\"}", true, [](const Config& c) { EXPECT_EQ(c.server_key, "k"); }},
      {"{\"server\": \"wss://signal." + retired + "/v1/signal\", \"update_url\": \"https://x" + retired + "\"}", true,
       [](const Config& c) {
         // Both addresses contain the retired domain, once after a dot and once straight after the
         // letter x, so the match does not need a dot in front. The text still counts as valid;
         // just these two fields are dropped.
         EXPECT_FALSE(c.server);
         EXPECT_FALSE(c.update_url);
       }},
      {"{\"server\": \"MAVUHQ.COM\", \"hosting\": false}", true,
       [](const Config& c) {
         // The value is kept exactly as written, capitals included and without a scheme, and the
         // setting beside it survives too.
         EXPECT_EQ(c.server, "MAVUHQ.COM");
         EXPECT_EQ(c.hosting, false);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = Config::parse(c.text);
    EXPECT_EQ(parsed.has_value(), c.valid);
    // A refused text has no Config to look at, and the mismatch, if there is one, has already been
    // recorded above.
    if (parsed && c.check) c.check(*parsed);
  }
}

TEST(ConfigFile, FixedSecret) {
  // Two hex digits make one byte, so 32 digits give a salt of 16 bytes and 64 digits a hash of 32.
  // The salt is in capitals to show that both cases of hex are read.
  const std::string salt(32, 'A'), hash(64, 'f');
  struct Case {
    std::optional<std::string> salt, hash;
    bool present;
  };
  // Each refused case breaks one thing: a digit too few, a digit too many, a letter outside hex at
  // the right length, or one half missing. A secret exists only when both halves are good.
  const Case cases[] = {
      {salt, hash, true},
      {std::string(31, 'a'), hash, false},
      {std::string(33, 'a'), hash, false},
      {std::string(31, 'a') + "g", hash, false},
      {salt, std::string(63, 'a'), false},
      {salt, std::nullopt, false},
      {std::nullopt, hash, false},
  };
  for (const auto& c : cases) {
    Config cfg;
    cfg.fixed_salt = c.salt;
    cfg.fixed_hash = c.hash;
    auto s = cfg.fixed_secret();
    EXPECT_EQ(s.has_value(), c.present) << c.salt.value_or("-") << " " << c.hash.value_or("-");
    if (s) {
      // The digits AA become the byte 0xAA, and index 31 is the last byte of the hash, so the
      // decoding has to reach the end.
      EXPECT_EQ(s->first[0], 0xAA);
      EXPECT_EQ(s->second[31], 0xFF);
    }
  }
}

TEST(ConfigFile, SetFixedPassword) {
  Config c;
  // A marker, not a usable salt: it shows below that a refused password leaves the old fields
  // alone.
  c.fixed_salt = "keep";
  try {
    // Nine characters as typed, but the blanks around them are trimmed first, which leaves five
    // against a minimum of six.
    c.set_fixed_password("  abcde  ");
    FAIL() << "a five-letter password was accepted";
  } catch (const mavu_proto::text::TextError& e) {
    EXPECT_EQ(e.text().key, "agent-password-too-short");
    ASSERT_EQ(e.text().args.size(), 1u);
    EXPECT_EQ(e.text().args[0].first, "min");
    EXPECT_EQ(*e.text().args[0].second.as_num(), 6);
  }
  EXPECT_EQ(c.fixed_salt, "keep");  // unchanged
  // Two characters of three bytes each: six bytes, but two characters.
  EXPECT_THROW(c.set_fixed_password("\xe2\x82\xac\xe2\x82\xac"), mavu_proto::text::TextError);

  // Exactly six characters after trimming, the shortest that passes. The test looks at the length
  // and the lower-case hex alphabet of the results, not at their values.
  c.set_fixed_password(" abcdef ");
  ASSERT_TRUE(c.fixed_secret());
  EXPECT_EQ(c.fixed_salt->size(), 32u);
  EXPECT_EQ(c.fixed_hash->size(), 64u);
  for (char ch : *c.fixed_salt + *c.fixed_hash) EXPECT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'));

  // No password clears both halves together, so neither is left without the other.
  c.set_fixed_password(std::nullopt);
  EXPECT_FALSE(c.fixed_salt);
  EXPECT_FALSE(c.fixed_hash);
}

// What cannot be a password is refused before anything is derived or
// stored: what the other side could never type, and more than anyone does.
TEST(ConfigFile, PasswordsThatCannotBeOne) {
  using mavu_agent::config::check_password;
  struct Case {
    const char* what;
    std::string password;
    // A null pointer here means that the password must be accepted.
    const char* refused;  // the text key, or none
  };
  // The length is given because a string built from the literal alone would stop at the NUL and
  // leave six plain letters, which is an acceptable password.
  const std::string nul("aaaaaa\0bbb", 10);
  // The upper limit counts characters after trimming, not bytes: 128 characters of three bytes are
  // 384 bytes and pass, and so do 134 characters of which six are outer blanks. A tab at the end
  // is refused instead of trimmed, unlike a blank.
  const Case cases[] = {
      {"two lines", "two\nlines", "agent-password-unusable"},
      {"a NUL inside", nul, "agent-password-unusable"},
      {"not UTF-8", "secret\xff\xfe", "agent-password-unusable"},
      {"a tab at the end", "secret1\t", "agent-password-unusable"},
      {"DEL", "secret\x7f", "agent-password-unusable"},
      {"a C1 control (NEL)", "secret\xc2\x85", "agent-password-unusable"},
      {"129 characters", std::string(129, 'a'), "agent-password-too-long"},
      {"128 characters", std::string(128, 'a'), nullptr},
      {"128 characters of three bytes each", [] {
         std::string s;
         for (int i = 0; i < 128; ++i) s += "\xe2\x82\xac";
         return s;
       }(), nullptr},
      {"blanks around 128 characters", "   " + std::string(128, 'a') + "   ", nullptr},
      {"five characters", "abcde", "agent-password-too-short"},
      {"blanks and letters", "correct horse", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      check_password(c.password);
      EXPECT_EQ(c.refused, nullptr) << "accepted";
    } catch (const mavu_proto::text::TextError& e) {
      // This has to stop the test, since comparing a string with a null pointer on the next line
      // is undefined.
      ASSERT_NE(c.refused, nullptr) << e.text().key;
      EXPECT_EQ(e.text().key, c.refused);
      if (e.text().key == "agent-password-too-long") {
        EXPECT_EQ(*e.text().args.at(0).second.as_num(), 128);
      }
    }
  }
  // set_fixed_password refuses the same, and changes nothing.
  Config cfg;
  EXPECT_THROW(cfg.set_fixed_password(std::string_view("two\nlines")), mavu_proto::text::TextError);
  EXPECT_FALSE(cfg.fixed_salt);
}

TEST(ConfigFile, DataDir) {
  using mavu_agent::config::data_dir;
  // The variable wins over HOME, and a relative path is returned as given. Without either, the
  // last case falls back to a folder relative to the working directory.
  EXPECT_EQ(data_dir(Env::table({{"MAVU_AGENT_DATA", "rel/dir"}, {"HOME", "/h"}})), fs::path("rel/dir"));
  EXPECT_EQ(data_dir(Env::table({{"HOME", "/h"}})), fs::path("/h/Library/Application Support/Mavu Host"));
  EXPECT_EQ(data_dir(Env::table({})), fs::path("mavu-agent-data"));
}

TEST(ConfigFile, SaveIsPrivateAndLoadsBack) {
  mavu_testing::TempDir tmp;
  // Neither level exists yet, so save has to create the parent as well.
  const auto dir = tmp / "a" / "data";
  const Env env = Env::table({{"MAVU_AGENT_DATA", dir.string()}});
  EXPECT_EQ(Config::load(env), Config{});  // no file, no directory
  Config c = everything_set();
  c.save(env);
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir / "agent.json"), 0600u);
  EXPECT_EQ(read(dir / "agent.json"), kEverything);
  // It was set when saving but is not in the file, so the loaded Config can only be equal without
  // it.
  c.server_key.reset();
  EXPECT_EQ(Config::load(env), c);
  // No temporary file is left behind.
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) n += e.path().extension() == ".tmp";
  EXPECT_EQ(n, 0u);
}

TEST(ConfigFile, InvalidFileIsKeptAsideOnSave) {
  mavu_testing::TempDir tmp;
  const Env env = Env::table({{"MAVU_AGENT_DATA", tmp.path().string()}});
  // The hosting value is valid by itself, yet loading gives plain defaults because fps spoils the
  // whole file.
  tmp.write("agent.json", "{\"hosting\": false, \"fps\": \"x\"}");
  EXPECT_EQ(Config::load(env), Config{});
  // Capturing starts after the first load, so the single record expected below comes from the
  // calls that follow.
  mavu_base::log::Capture logs("warn");
  Config c;
  c.hosting = true;
  c.save(env);
  EXPECT_EQ(read(tmp / "agent.json.invalid"), "{\"hosting\": false, \"fps\": \"x\"}");
  EXPECT_EQ(Config::load(env).hosting, true);
  EXPECT_EQ(logs.records().size(), 1u);
  // A valid file is simply replaced, nothing more is kept aside.
  fs::remove(tmp / "agent.json.invalid");
  // The copy was removed just before, so finding one now would mean that this save had made it.
  c.save(env);
  EXPECT_FALSE(fs::exists(tmp / "agent.json.invalid"));
}

TEST(ConfigFile, SaveFailureLeavesOldFile) {
  mavu_testing::TempDir tmp;
  tmp.write("file", "x");
  // The data directory's parent is a file: the directory cannot be made.
  const Env env = Env::table({{"MAVU_AGENT_DATA", (tmp / "file" / "data").string()}});
  EXPECT_THROW(Config{}.save(env), mavu_base::Error);
  // A leftover temporary file of ours does not block the next save.
  const Env ok = Env::table({{"MAVU_AGENT_DATA", tmp.path().string()}});
  tmp.write("agent." + std::to_string(::getpid()) + ".tmp", "junk");
  Config{}.save(ok);
  // An exact match shows that the junk was neither appended to nor moved into place.
  EXPECT_EQ(read(tmp / "agent.json"), kAllAbsent);
}

}  // namespace

namespace {

TEST(DataDirLock, OneHolderAtATime) {
  mavu_testing::TempDir dir;
  const fs::path data = dir.path() / "data";
  {
    // The folder does not exist before this, so taking the lock also creates it. The lock lasts
    // until the end of this block.
    mavu_agent::config::DataDirLock first(data);
    struct stat s{};
    ASSERT_EQ(::stat((data / "agent.lock").c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 07777, 0600u);
    // A second open of the file, as a second agent makes, is refused by name.
    try {
      // A classic fcntl record lock belongs to the process and would let this second one through,
      // so the lock has to be tied to the open file.
      mavu_agent::config::DataDirLock second(data);
      ADD_FAILURE() << "a second lock was granted";
    } catch (const mavu_base::Error& e) {
      EXPECT_EQ(std::string(e.what()), "another agent is running on " + data.string());
    }
    // So is one in another process.
    pid_t pid = ::fork();
    // The child leaves through _exit so that it runs no destructors or test reporting of the
    // parent, such as the removal of the temporary folder. Status 3 means refused and 0 means
    // granted.
    if (pid == 0) {
      try {
        mavu_agent::config::DataDirLock other(data);
        ::_exit(0);
      } catch (const mavu_base::Error&) {
        ::_exit(3);
      }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
  }
  // Once the holder is gone (a killed agent's lock goes with its process too).
  EXPECT_NO_THROW(mavu_agent::config::DataDirLock again(data));
}

TEST(StaleTemporaries, OnlyThoseOfGoneProcessesAreRemoved) {
  mavu_testing::TempDir dir;
  // A pid that is surely free: a child that ended and was reaped.
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  // Reaping matters: until then the ended child is a zombie whose pid still counts as existing.
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const std::string dead = std::to_string(gone);
  const std::string live = std::to_string(::getpid());
  // Of these ten names just two go: agent and identity with the dead pid. The rest differ in one
  // point each, such as a living pid, no number, another prefix or a further suffix. Probing pid 1
  // with kill as an ordinary user gives EPERM, which has to count as living.
  for (const std::string& name : std::vector<std::string>{"agent." + dead + ".tmp", "identity." + dead + ".tmp", "agent." + live + ".tmp",
                                 "identity." + live + ".tmp", "agent.json", "identity.bin", "agent.x.tmp",
                                 "paths." + dead + ".tmp", "agent." + dead + ".tmp.keep", "agent.1.tmp"})
    dir.write(name, "x");
  mavu_agent::config::remove_stale_temporaries(dir.path());
  std::set<std::string> left;
  // A set makes the comparison independent of the order in which the directory is listed.
  for (const auto& e : fs::directory_iterator(dir.path())) left.insert(e.path().filename().string());
  // pid 1 always lives (init).
  EXPECT_EQ(left, (std::set<std::string>{"agent." + live + ".tmp", "identity." + live + ".tmp", "agent.json",
                                         "identity.bin", "agent.x.tmp", "paths." + dead + ".tmp",
                                         "agent." + dead + ".tmp.keep", "agent.1.tmp"}));
}

}  // namespace

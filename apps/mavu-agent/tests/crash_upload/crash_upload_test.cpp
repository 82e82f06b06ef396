// The start-up upload of earlier crash reports against the fake update server.
#include <gtest/gtest.h>

#include "mavu_agent/update.hpp"
#include "mavu_base/log_setup.hpp"
#include "mavu_crash/crash.hpp"
#include "mavu_net/tls_config.hpp"
#include "mavu_testing/fake_update.hpp"
#include "mavu_testing/test_ca.hpp"
#include "state/fixture.hpp"

namespace {

using namespace state_test;
namespace upd = mavu_agent::update;
namespace rt = mavu_rt;
namespace mlog = mavu_base::log;
namespace fs = std::filesystem;

// ca comes before server, which is built from it. The update hooks are global to the process, so
// they are reset on both sides of a test.
struct CrashUpload : StateFixture {
  mavu_testing::TestCa ca;
  mavu_testing::FakeUpdateServer server{ca};
  mlog::Capture cap{"debug"};
  rt::Runtime runtime{rt::RuntimeOptions{.threads = 2}};
  fs::path folder = dir / "data/crash";

  CrashUpload() {
    mavu_net::http::trust_test_roots(ca.cert_pem());
    upd::hooks() = upd::Hooks{};
    upd::hooks().env = mavu_base::Env::table({{"MAVU_AGENT_DATA", (dir / "data").string()},
                                              {"MAVU_UPDATE_URL", server.base() + "/"}});
  }
  ~CrashUpload() override { upd::hooks() = upd::Hooks{}; }
  // Writes reports in the order given, named after their time, so a test can create them out of
  // order and see whether the upload sorts them.
  void reports(std::initializer_list<std::uint64_t> times) {
    for (auto t : times) {
      mavu_crash::Report r{"agent", "1.0.3", "macos-arm64", "Test OS", t, "panic", "m", "a.cpp:1", ""};
      dir.write("data/crash/" + mavu_crash::file_name(t, 1), mavu_crash::write_report(r));
    }
  }
  std::vector<std::uint64_t> left() {
    std::vector<std::uint64_t> out;
    for (const auto& [p, r] : mavu_crash::pending(folder)) out.push_back(r.time);
    return out;
  }
  void go(std::optional<bool> setting) {
    Config c;
    c.crash_reports = setting;
    auto st = make(c);
    runtime.block_on(upd::send_crash_reports(st));
  }
  // Joins the matching messages into one string, adding the two fields where present, so a single
  // comparison checks content, number and order.
  std::string logged(std::string_view prefix) {
    std::string out;
    for (const auto& r : cap.records())
      if (r.message.starts_with(prefix)) out += r.message + (r.field("reports") ? " reports=" + *r.field("reports") + " send=" + *r.field("send") : "") + ";";
    return out;
  }
};

TEST_F(CrashUpload, SentOldestFirstUntilTheFirstFailure) {
  // Report 10 is accepted and removed, then 20 gets status 500 and stops the run. It stays for the
  // next start, and 30 is not even tried, hence two requests for three reports.
  reports({30, 10, 20});
  server.https().push({204, "No Content", {}, ""});
  server.https().push({500, "Oops", {}, ""});
  go(true);
  EXPECT_EQ(left(), (std::vector<std::uint64_t>{20, 30}));
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_NE(reqs[0].body.find("\"time\": 10"), std::string::npos);
  EXPECT_NE(reqs[1].body.find("\"time\": 20"), std::string::npos);
  EXPECT_EQ(logged("crash report"),
            "crash reports from earlier runs reports=3 send=true;crash report: " + server.base() +
                "/v1/crash: HTTP status 500;");
}

TEST_F(CrashUpload, OffKeepsTheFiveNewest) {
  reports({1, 2, 3, 4, 5, 6, 7});
  go(std::nullopt);  // unset counts as off
  // With sending off, old reports are still thinned out: of seven, 1 and 2 go. The second run
  // finds five and has nothing to remove, as its log line shows.
  EXPECT_EQ(left(), (std::vector<std::uint64_t>{3, 4, 5, 6, 7}));
  EXPECT_TRUE(server.requests().empty());
  go(false);
  EXPECT_EQ(left().size(), 5u);
  EXPECT_EQ(logged("crash reports"), "crash reports from earlier runs reports=7 send=false;"
                                     "crash reports from earlier runs reports=5 send=false;");
}

TEST_F(CrashUpload, NothingPendingLogsNothing) {
  // Sending is on, so the silence comes from the empty folder and not from the setting.
  go(true);
  EXPECT_EQ(logged("crash report"), "");
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace

// The update check and the package download against the fake update server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "mavu_net/tls_config.hpp"
#include "mavu_testing/ports.hpp"
#include "mavu_testing/fake_update.hpp"
#include "mavu_testing/temp_dir.hpp"
#include "mavu_update/check.hpp"
#include "update_support.hpp"

using mavu_testing::FakeUpdateServer;
using mavu_testing::ScriptedResponse;
using mavu_update::Manifest;
using mavu_update::Version;
using update_support::TestKey;
namespace fs = std::filesystem;

namespace {

const char* kManifestPath = "/v1/update/macos-arm64/stable.json";

// Gives the text of a mavu_base::Error, or an empty string when nothing was thrown, so comparing
// with an expected message also fails if the call succeeds. Other exception types pass through and
// fail the test.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const mavu_base::Error& e) {
    return e.to_string();
  }
  return "";
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string sha256_hex(const std::string& data) {
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  // Two hex digits per byte plus the terminating zero that sodium_bin2hex writes.
  char hex[2 * crypto_hash_sha256_BYTES + 1];
  sodium_bin2hex(hex, sizeof hex, d, sizeof d);
  return hex;
}


// Base for tests that need a TLS server and signed manifests. The roots and the release key are
// not arguments of check(), so they are set before each test and reset afterwards to keep one
// fixture's keys out of the next test.
class UpdateServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mavu_net::http::trust_test_roots(ca.cert_pem());
    mavu_update::set_release_key(key.public_base64());
  }
  void TearDown() override {
    mavu_net::http::trust_test_roots("");
    mavu_update::set_release_key("");
  }
  // Signs last, after version and channel have their final values; a field changed after signing
  // would no longer be what was signed.
  Manifest signed_manifest(const std::string& version, const std::string& channel = "stable") {
    Manifest m = update_support::example();
    m.version = version;
    m.channel = channel;
    key.sign(m);
    return m;
  }

  // Must stay declared before server, which is constructed from it; members are initialised in
  // declaration order.
  mavu_testing::TestCa ca;
  TestKey key;
  FakeUpdateServer server{ca};
};

TEST_F(UpdateServerTest, CheckFindsANewerSignedRelease) {
  server.set_manifest(kManifestPath, signed_manifest("1.0.4").to_json());
  // The extra slashes must not reach the request: the target checked below is the plain manifest
  // path.
  auto found = mavu_update::check(server.base() + "//", "stable");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->version, "1.0.4");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, kManifestPath);
  EXPECT_EQ(reqs[0].header("user-agent"), "mavu/1.0.3 (macos-arm64)");
}

TEST_F(UpdateServerTest, CheckAnswers) {
  // Same or older versions, and a missing manifest, are "nothing newer".
  server.set_manifest(kManifestPath, signed_manifest("1.0.3").to_json());
  // The running version is 1.0.3, as the user agent in the test above shows, so an equal version
  // is not an update.
  EXPECT_FALSE(mavu_update::check(server.base(), "stable"));
  server.set_manifest(kManifestPath, signed_manifest("1.0.4").to_json());
  EXPECT_FALSE(mavu_update::check_against(server.base(), "stable", Version::parse("1.0.4")));
  // The same manifest counts as newer here because a pre-release sorts below its release.
  EXPECT_TRUE(mavu_update::check_against(server.base(), "stable", Version::parse("1.0.4-beta.1")));
  // Nothing was set for the beta path. A 404 means no release on that channel, whereas the 500
  // below is an error.
  EXPECT_FALSE(mavu_update::check(server.base(), "beta"));  // 404

  const std::string url = mavu_update::manifest_url(server.base(), "stable");
  server.set(kManifestPath, ScriptedResponse{500, "Internal Server Error", {}, "no"});
  EXPECT_EQ(error_of([&] { mavu_update::check(server.base(), "stable"); }), url + ": status code 500");

  // 70000 bytes exceed the 65536 limit, and the error has to name that limit rather than complain
  // about the JSON.
  server.set_manifest(kManifestPath, std::string(70000, ' '));
  const std::string long_body = error_of([&] { mavu_update::check(server.base(), "stable"); });
  EXPECT_NE(long_body.find("65536"), std::string::npos) << long_body;

  server.set_manifest(kManifestPath, "{\"product\":");
  EXPECT_TRUE(error_of([&] { mavu_update::check(server.base(), "stable"); }).starts_with("manifest JSON: "));

  // Correctly signed, but for beta and served under the stable path: a valid signature alone does
  // not let a manifest stand in for another channel.
  server.set_manifest(kManifestPath, signed_manifest("1.0.4", "beta").to_json());
  EXPECT_EQ(error_of([&] { mavu_update::check(server.base(), "stable"); }), "manifest is for mavu/macos-arm64/beta");

  // This manifest has the wrong channel as well, yet the signature error is expected, which pins
  // the order: signature first, then the channel.
  Manifest altered = signed_manifest("1.0.4", "beta");
  // Picks whichever of two valid base64 letters is not there already, so the signature really
  // changes but still decodes.
  altered.sig[3] = altered.sig[3] == 'A' ? 'B' : 'A';
  server.set_manifest(kManifestPath, altered.to_json());
  EXPECT_EQ(error_of([&] { mavu_update::check(server.base(), "stable"); }), "manifest: signature does not match");
}

TEST(UpdateCheck, UnreachableServerIsAnErrorWithTheUrl) {
  const std::string base = "http://127.0.0.1:" + std::to_string(mavu_testing::unused_tcp_port());
  EXPECT_TRUE(error_of([&] { mavu_update::check(base, "stable"); }).starts_with(mavu_update::manifest_url(base, "stable") + ": "));
}

TEST(UpdateCheck, BaseFromSignal) {
  struct Case {
    const char* in;
    std::optional<std::string> want;
  };
  // The scheme maps wss to https and ws to http, and a bare host gets https. Port is kept, path
  // and surrounding blanks are dropped. An https address or an empty host gives no base.
  const Case cases[] = {
      {"wss://sig.example.com:8443/ws/path", "https://sig.example.com:8443"},
      {"ws://192.0.2.7:8080/x", "http://192.0.2.7:8080"},
      {"  sig.example.com/path  ", "https://sig.example.com"},
      {"sig.example.com", "https://sig.example.com"},
      {"https://sig.example.com", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"wss://", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(mavu_update::base_from_signal(c.in), c.want) << c.in;
}

// A package of some blocks, its manifest and a folder to download into.
class DownloadTest : public UpdateServerTest {
 protected:
  void SetUp() override {
    UpdateServerTest::SetUp();
    // Multiplying by 7919 moves 15 letters on per byte, giving a, p, e and so on, with a repeat
    // every 26 bytes. The varied content makes misplaced or missing bytes show up in the
    // comparisons.
    for (size_t i = 0; i < 300'000; ++i) package.push_back(static_cast<char>('a' + (i * 7919) % 26));
    manifest = update_support::example();
    manifest.url = "/pkg/Mavu-1.0.4-macos.zip";
    manifest.size = package.size();
    manifest.sha256 = sha256_hex(package);
    for (char& c : manifest.sha256) c = static_cast<char>(std::toupper(c));  // upper case still matches
    server.set_package(manifest.url, package);
    // The download waits on this manual clock, so its pauses pass without real waiting, provided
    // something advances the clock.
    timings.clock = clock;
  }
  fs::path target() const { return dir.path() / "update" / "Mavu-1.0.4-macos.zip"; }
  fs::path part() const { return dir.path() / "update" / "Mavu-1.0.4-macos.part"; }

  // Runs the download while a helper thread moves the manual clock past every pause.
  fs::path download() {
    std::atomic<bool> done{false};
    // Adds one simulated second about every real millisecond; without it, a download that pauses
    // between attempts would never wake up.
    std::thread mover([&] {
      while (!done) {
        clock->advance(std::chrono::seconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    // Stops and joins the thread on return and on a throw alike. Destroying a thread that is still
    // joinable would terminate the whole test program.
    struct Join {
      std::atomic<bool>& done;
      std::thread& t;
      ~Join() {
        done = true;
        t.join();
      }
    } join{done, mover};
    return mavu_update::download_with(manifest, server.base(), dir.path() / "update", "Mavu-1.0.4-macos.zip",
                                      [&](uint64_t have, uint64_t size) {
                                        EXPECT_EQ(size, manifest.size);
                                        // Values pile up over repeated download() calls in a test,
                                        // as the list is not cleared.
                                        progress.push_back(have);
                                      },
                                      timings);
  }
  size_t package_requests() const {
    size_t n = 0;
    for (const auto& r : server.requests()) n += r.target == manifest.url;
    return n;
  }

  mavu_testing::TempDir dir;
  std::string package;
  Manifest manifest;
  // Shared between the timings and the helper thread, so that both see the same time.
  std::shared_ptr<mavu_base::ManualClock> clock = std::make_shared<mavu_base::ManualClock>();
  mavu_update::DownloadTimings timings;
  std::vector<uint64_t> progress;
};

TEST_F(DownloadTest, FreshDownloadVerifiesAndRenames) {
  EXPECT_EQ(download(), target());
  EXPECT_EQ(slurp(target()), package);
  EXPECT_FALSE(fs::exists(part()));
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress.back(), package.size());
  // With no part file there is nothing to resume, so the request must not ask for a range.
  EXPECT_FALSE(server.requests()[0].header("range"));

  // Present and correct: no request at all.
  EXPECT_EQ(download(), target());
  EXPECT_EQ(package_requests(), 1u);
}

TEST_F(DownloadTest, ResumesAPartFile) {
  fs::create_directories(part().parent_path());
  // The temporary stream is closed at the end of this statement, so the half package is on disk
  // before the download looks for it.
  std::ofstream(part(), std::ios::binary) << package.substr(0, package.size() / 2);
  EXPECT_EQ(download(), target());
  EXPECT_EQ(slurp(target()), package);
  // The range starts at the first missing byte: with 150000 bytes present, offsets 0 to 149999, it
  // is "bytes=150000-".
  EXPECT_EQ(server.requests().back().header("range"), "bytes=" + std::to_string(package.size() / 2) + "-");
  // Progress includes the bytes already on disk, so even the first report lies above half.
  EXPECT_GT(progress.front(), package.size() / 2);
}

TEST_F(DownloadTest, ARangeAnsweredWithEverythingRewrites) {
  fs::create_directories(part().parent_path());
  std::ofstream(part(), std::ios::binary) << std::string(package.size() / 2, '#');  // junk must go
  // The server answers the range request with the whole package; appending that to the part would
  // leave the junk in front.
  server.script(FakeUpdateServer::Package::IgnoreRange);
  EXPECT_EQ(download(), target());
  EXPECT_EQ(slurp(target()), package);
  EXPECT_LT(progress.front(), package.size() / 2);  // counted again from the first block
}

TEST_F(DownloadTest, AWrongTargetOrOverlongPartIsReplaced) {
  fs::create_directories(target().parent_path());
  // Right size but wrong content, so a check of the length alone would accept this file.
  std::ofstream(target(), std::ios::binary) << std::string(package.size(), 'z');
  // The part is five bytes longer than the manifest allows. It cannot be resumed, hence the
  // request without a range below.
  std::ofstream(part(), std::ios::binary) << package << "extra";
  EXPECT_EQ(download(), target());
  EXPECT_EQ(slurp(target()), package);
  EXPECT_FALSE(server.requests().back().header("range"));
}

TEST_F(DownloadTest, AFullPartWithAWrongDigestFailsWithoutARequest) {
  fs::create_directories(part().parent_path());
  // The part already has the full size, so no bytes are left to ask for and the digest alone
  // decides. Deleting it matters: kept, it would fail every later attempt the same way.
  std::ofstream(part(), std::ios::binary) << std::string(package.size(), 'z');
  EXPECT_EQ(error_of([&] { download(); }), "package checksum mismatch");
  EXPECT_EQ(package_requests(), 0u);
  EXPECT_FALSE(fs::exists(part()));
}

TEST_F(DownloadTest, ACutTransferResumesOnTheNextAttempt) {
  // For 300000 bytes the cut falls at 120000, so the log must say 120000/300000 and the second
  // request must start at 120000.
  const size_t cut = package.size() * 2 / 5;
  server.cut_next_after(cut);
  // An attempt that is retried does not surface as an exception, so its message can only be seen
  // on stderr.
  testing::internal::CaptureStderr();
  EXPECT_EQ(download(), target());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(slurp(target()), package);
  EXPECT_NE(err.find("mavu-update: download attempt 1 stopped at " + std::to_string(cut) + "/" +
                     std::to_string(package.size()) + " bytes: "),
            std::string::npos)
      << err;
  EXPECT_EQ(server.requests().back().header("range"), "bytes=" + std::to_string(cut) + "-");
}

TEST_F(DownloadTest, OneByteTooManyIsRefusedAndNotWritten) {
  fs::create_directories(part().parent_path());
  // Leaves 10 bytes to fetch, so the surplus byte arrives close to the end of the package.
  std::ofstream(part(), std::ios::binary) << package.substr(0, package.size() - 10);
  server.script(FakeUpdateServer::Package::OneByteTooMany);
  testing::internal::CaptureStderr();
  EXPECT_EQ(download(), target());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("package larger than the manifest says"), std::string::npos) << err;
  EXPECT_EQ(slurp(target()), package);
  // The block past the size was not written: the next attempt asked for the same rest.
  ASSERT_EQ(package_requests(), 2u);
  EXPECT_EQ(server.requests().back().header("range"), "bytes=" + std::to_string(package.size() - 10) + "-");
}

TEST_F(DownloadTest, AnUnreachableServerGivesEightAttemptsAndTheLastError) {
  // Nothing listens on this port, so each attempt fails on connecting and no package byte arrives.
  const std::string base = "http://127.0.0.1:" + std::to_string(mavu_testing::unused_tcp_port());
  const auto start = clock->now();
  testing::internal::CaptureStderr();
  std::string error = error_of([&] {
    std::atomic<bool> done{false};
    std::thread mover([&] {
      while (!done) {
        clock->advance(std::chrono::seconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    // The helper thread has to be joined before the exception leaves the lambda; the rethrow then
    // hands the error to error_of.
    try {
      // Passing nullptr shows that the progress callback is optional.
      mavu_update::download_with(manifest, base, dir.path() / "update", "Mavu-1.0.4-macos.zip", nullptr, timings);
    } catch (...) {
      done = true;
      mover.join();
      throw;
    }
    done = true;
    mover.join();
  });
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(error.starts_with(base + "/pkg/Mavu-1.0.4-macos.zip: ")) << error;
  for (int i = 1; i <= 8; ++i)
    EXPECT_NE(err.find("download attempt " + std::to_string(i) + " stopped at 0/"), std::string::npos) << i;
  EXPECT_EQ(err.find("download attempt 9"), std::string::npos);
  // Only a lower bound can be checked, as the helper thread keeps advancing the clock regardless
  // of what the download needs.
  EXPECT_GE(clock->now() - start, std::chrono::seconds(40));  // a pause after every attempt, the 8th too
}

TEST(Sha256File, EmptyFile) {
  mavu_testing::TempDir dir;
  auto p = dir.write("empty", "");
  // The well-known SHA-256 of empty input. A missing file must throw instead of giving this same
  // digest.
  EXPECT_EQ(mavu_update::sha256_file(p), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_THROW(mavu_update::sha256_file(dir.path() / "missing"), mavu_base::Error);
}

}  // namespace

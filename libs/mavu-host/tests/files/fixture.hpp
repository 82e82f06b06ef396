#pragma once
// A home folder and a data directory of their own for each test, and the
// file code's settings pointing at them.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "mavu_base/clock.hpp"
#include "mavu_core/text.hpp"
#include "mavu_host/files.hpp"
#include "mavu_testing/temp_dir.hpp"

namespace files_test {

namespace fs = std::filesystem;
namespace files = mavu_host::files;
using mavu_proto::text::Text;

// The key of a Text, looking inside the outer link of a cause chain.
inline std::string key_of(const Text& t) {
  if (t.key == "error-cause" && !t.args.empty() && t.args[0].second.as_text()) return key_of(*t.args[0].second.as_text());
  return t.key.empty() ? "plain:" + t.plain_string() : t.key;
}

// The key of the Text an error carries ("" for none).
template <class F>
std::string error_key(F&& f) {
  try {
    f();
  } catch (const mavu_base::Error& e) {
    return key_of(mavu_core::text::error_text(e));
  }
  return "";
}

inline void touch(const fs::path& p, size_t size = 0) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  std::string s(size, 'x');
  f << s;
}

// The folders and settings, for fixtures of any base.
class Home {
 protected:
  mavu_testing::TempDir tmp{"mavu-files"};
  fs::path home = tmp / "home";
  fs::path data = tmp / "data";
  std::shared_ptr<mavu_base::ManualClock> clock = std::make_shared<mavu_base::ManualClock>();

  virtual files::Settings make_settings() {
    files::Settings s;
    s.env = mavu_base::Env::table({{"HOME", home.string()}});
    s.data_dir = data;
    s.clock = clock;
    return s;
  }
  virtual ~Home() = default;
  void set_up_home() {
    fs::create_directories(home / "Downloads");
    fs::create_directories(home / "Desktop");
    fs::create_directories(home / "Documents");
    fs::create_directories(data);
    touch(data / "identity.bin", 64);
    files::reset_state_for_tests();
    files::configure(make_settings());
  }
  void tear_down_home() {
    files::reset_state_for_tests();
    files::configure(files::Settings{});
  }
};

class Places : public ::testing::Test, protected Home {
 protected:
  void SetUp() override { set_up_home(); }
  void TearDown() override { tear_down_home(); }
};

}  // namespace files_test

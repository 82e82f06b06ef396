#pragma once
// An Xvfb server of the test's own: started in the constructor, killed and
// reaped in the destructor. The server dies with the thread that started it
// should the test process die first.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "mavu_base/env.hpp"

namespace mavu_testing {

class Xvfb {
 public:
  // The Xvfb binary on the search path, if any (tests skip without it).
  static std::optional<std::filesystem::path> binary();

  // Starts `Xvfb -displayfd N -screen 0 1024x768x24 -nolisten tcp` and waits
  // until it is ready; on display number `display` when given (to bring a
  // display back), else on a free one. Throws std::runtime_error on failure.
  explicit Xvfb(std::optional<int> display = std::nullopt);
  // The same with another screen geometry, "WIDTHxHEIGHTxDEPTH".
  Xvfb(std::optional<int> display, std::string screen);
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  int number() const { return number_; }
  std::string name() const { return ":" + std::to_string(number_); }  // the DISPLAY value
  mavu_base::Env env() const { return mavu_base::Env::table({{"DISPLAY", name()}}); }
  // Kills the server and waits until it is gone; the display number is free again.
  void stop();
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int number_ = -1;
};

}  // namespace mavu_testing

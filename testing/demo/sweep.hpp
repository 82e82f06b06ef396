#pragma once
// The demo's temporary folder goes however its driver ends. The driver
// removes it itself on an ordinary end; for an abort or a SIGKILL a child of
// its own, in a session of its own, waits for the end of a pipe that only the
// driver holds and then removes the folder.
#include <sys/types.h>

#include <filesystem>

namespace mavu_demo {

class Sweeper {
 public:
  // Starts the child. Before any thread of the process starts: the child
  // goes on with ordinary code after the fork.
  explicit Sweeper(std::filesystem::path folder);
  // Ends the child, which sweeps what is left, and waits for it.
  ~Sweeper();
  Sweeper(const Sweeper&) = delete;
  Sweeper& operator=(const Sweeper&) = delete;

 private:
  pid_t pid_ = -1;
  int hold_ = -1;  // the pipe's writing end
};

}  // namespace mavu_demo

#pragma once
// The demo's temporary folder goes however its driver ends. The driver
// removes it itself on an ordinary end; for an abort or a SIGKILL a child of
// its own, in a session of its own, waits for the end of a pipe that the
// driver and the processes it starts hold, and then removes the folder.
#include <filesystem>

namespace mavu_demo {

class Sweeper {
 public:
  // Starts the child. Before any thread of the process starts: the child
  // goes on with ordinary code after the fork.
  explicit Sweeper(std::filesystem::path folder);
  // Lets go of the pipe: the child sweeps what is left once the processes
  // the driver started have ended too, and ends.
  ~Sweeper();
  Sweeper(const Sweeper&) = delete;
  Sweeper& operator=(const Sweeper&) = delete;

 private:
  int hold_ = -1;  // the pipe's writing end
};

}  // namespace mavu_demo

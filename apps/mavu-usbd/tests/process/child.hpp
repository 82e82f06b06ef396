/*
 * Starts the built program for process tests and talks to its Unix sockets with blocking calls. A
 * test constructs a Child, polls its log or a socket until it is ready, then hands the descriptor
 * from connect_unix() to talk(), which closes it. Nothing here waits for start-up, so the polling
 * is up to the caller.
 */
#pragma once
// The helper program run as a child of the test, with its own environment and
// its standard error in a file; killed and reaped when the Child goes.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace mavu_usbd::testing {

struct Child {
  pid_t pid = -1;
  std::filesystem::path err;
  Child(const std::vector<std::string>& args, const std::vector<std::string>& env, std::filesystem::path stderr_file,
        uid_t uid = 0)
      : err(std::move(stderr_file)) {
    std::vector<std::string> argv{MAVU_USBD_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    pid = ::fork();
    if (pid == 0) {
      // Opened before the change of user, so the log is created with the test's own rights.
      int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
      ::dup2(fd, 2);
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      // The group goes first: after setuid to an ordinary user the process could no longer change
      // it.
      if (uid != 0 && (::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(120);
      std::vector<char*> a, e;
      for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
      a.push_back(nullptr);
      for (auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
      e.push_back(nullptr);
      ::execve(a[0], a.data(), e.data());
      ::_exit(127);
    }
  }
  ~Child() { stop(); }
  void stop() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      int st;
      ::waitpid(pid, &st, 0);
      // Makes a second stop() do nothing, as when the destructor follows an explicit call.
      pid = -1;
    }
  }
  std::string log() const {
    std::ifstream in(err);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

inline int connect_unix(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline std::string talk(int fd, const std::string& request) {
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // A reply starting with a brace ends at its first newline; others, such as HTTP, are read
    // until the stream ends or fails.
    if (out.find('\n') != std::string::npos && out.starts_with("{")) break;
  }
  ::close(fd);
  return out;
}

}  // namespace mavu_usbd::testing

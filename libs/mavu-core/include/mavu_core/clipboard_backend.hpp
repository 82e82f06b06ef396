#pragma once
// The narrow clipboard interface the sync thread works through. One backend
// per platform (clipboard_x11.cpp on Linux), chosen by the build; create()
// gives it. Tests use mavu_testing::FakePasteboard.
//
// Every call happens on the clipboard thread. Failures throw mavu_base::Error;
// the thread then drops the handle and opens a new one when next needed. No
// call waits for the clipboard without a limit: one that is kept waiting
// throws Stalled, and the thread keeps the clip it could not write yet.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mavu_base/env.hpp"
#include "mavu_base/error.hpp"
#include "mavu_core/clipboard.hpp"

namespace mavu_core::clipboard {

// The clipboard did not answer within its limit (another program holds the
// display), or the thread is ending: the same call may work later.
class Stalled : public mavu_base::Error {
 public:
  using Error::Error;
};

// An open clipboard.
class Pasteboard {
 public:
  virtual ~Pasteboard() = default;
  // Moves whenever any program changes the clipboard, this one included.
  virtual uint64_t change_count() = 0;
  // File list if the clipboard holds files, else its text, else nothing.
  virtual std::optional<Clip> read() = 0;
  // Replaces the content with `text`.
  virtual void write_text(const std::string& text) = 0;
  // Clears the content, then puts the files there (resolve_files); fails
  // when none is left.
  virtual void write_files(const std::vector<std::filesystem::path>& paths) = 0;
  // A descriptor that turns readable when the clipboard has work for the
  // thread between polls (answering other programs); -1 when it never has.
  virtual int wait_fd() const { return -1; }
  // Does that work; called before each wait on wait_fd and when it is readable.
  virtual void serve() {}
};

class Backend {
 public:
  virtual ~Backend() = default;
  // The handle; fails while the clipboard is unavailable.
  virtual std::unique_ptr<Pasteboard> open() = 0;
  // Called once before the first open: while `stop` is set, every wait of
  // this backend and its handles ends at once (with Stalled).
  virtual void stop_on(const std::atomic<bool>* stop) { (void)stop; }
};

// The platform's clipboard; `env` supplies what locates it (DISPLAY on X11).
std::unique_ptr<Backend> create(const mavu_base::Env& env = mavu_base::Env::process());

// What a file-list write puts on the clipboard: each path made canonical and
// absolute (symbolic links resolved), skipping paths that cannot be resolved
// or are not valid UTF-8. Order kept.
std::vector<std::filesystem::path> resolve_files(const std::vector<std::filesystem::path>& paths);

// "file:///a%20b" for "/a b": every byte outside the unreserved set and "/"
// percent-encoded.
std::string file_uri(const std::filesystem::path& absolute);
// The local paths of a text/uri-list: file URIs with an empty or "localhost"
// host, percent-decoded; comments, other schemes and other hosts are skipped.
std::vector<std::filesystem::path> file_paths_of_uri_list(std::string_view list);

}  // namespace mavu_core::clipboard

#pragma once
// An X client that reads typed text the way ordinary applications do: it
// holds the input focus on a full-screen input-only window, refreshes its
// keyboard table on every MappingNotify (XRefreshKeyboardMapping) and
// translates each KeyPress with XLookupString, the keysym then read as a
// Unicode character. It can be told to be slow (`lag` before translating each
// press), as a busy application is, so that the table it fetches may already
// hold later changes than the press it translates.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace mavu_testing {

class XTextReader {
 public:
  // Throws std::runtime_error when the display cannot be opened.
  explicit XTextReader(const std::string& display, std::chrono::milliseconds lag = {});
  ~XTextReader();
  XTextReader(const XTextReader&) = delete;
  XTextReader& operator=(const XTextReader&) = delete;

  // The text typed so far, UTF-8; a press whose keysym is no character adds nothing.
  std::string text() const;
  std::size_t presses() const;
  // Waits until at least `n` key presses were translated; false after `limit`.
  bool wait_presses(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  void clear();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace mavu_testing

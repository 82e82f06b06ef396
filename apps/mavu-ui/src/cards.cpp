/*
 * Small decisions behind the panel's cards, each a function of its arguments except where it asks
 * for a translation or looks on disk. They choose which card shows, group a code for reading, turn
 * a request's kind into a title key, and count down its thirty seconds.
 */
#include "mavu_ui/cards.hpp"

#include <filesystem>
#include <system_error>

#include "mavu_base/utf8.hpp"
#include "mavu_i18n/i18n.hpp"

namespace mavu_ui {

// Approvals win over login requests, so a waiting login shows once the approval list is empty.
Card select_card(const std::vector<Approval>& approvals, const mavu_proto::ipc::StatusInfo& status) {
  if (!approvals.empty()) return Card::approval;
  if (!status.login_requests.empty()) return Card::login;
  return Card::none;
}

namespace {
// The Unicode White_Space set.
bool is_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}
}  // namespace

// Drops the white space already present and puts one space before the 4th, 7th and later groups,
// so "482615" becomes "482 615" and "123 456 789" comes out unchanged. The space is written when
// the next character arrives, so none trails.
std::string group3(std::string_view code) {
  std::string out;
  int in_group = 0;
  for (std::size_t i = 0; i < code.size();) {
    char32_t cp = 0;
    std::size_t n = mavu_base::utf8::decode(code, i, cp);
    if (n == 0) n = 1, cp = 0xFFFD;  // the strings come from decoded JSON; never here in practice
    if (!is_space(cp)) {
      if (in_group == 3) {
        out += ' ';
        in_group = 0;
      }
      out.append(code.substr(i, n));
      ++in_group;
    }
    i += n;
  }
  return out;
}

// The returned test owns its copy of the text and may outlive the caller's string. It accepts the
// current translation or either literal, so a kind worded in another language than this panel's
// still matches.
std::function<bool(std::string_view, std::string_view, std::string_view)> kind_of(std::string what) {
  return [what = std::move(what)](std::string_view key, std::string_view a, std::string_view b) {
    return what == mavu_i18n::tr(key) || what == a || what == b;
  };
}

// Empty text counts as control; text that matches none of the kinds falls through to files.
std::string title_key(const std::string& what) {
  if (what.empty()) return "prompt-request-control";
  auto is = kind_of(what);
  if (is("kind-control", "远程控制", "Remote control")) return "prompt-request-control";
  if (is("kind-view", "查看屏幕", "View screen")) return "prompt-request-view";
  if (is("kind-console", "控制台", "Console")) return "prompt-request-console";
  if (is("kind-ports", "端口映射", "Port forwarding")) return "prompt-request-ports";
  return "prompt-request-files";
}

// Whole seconds are cut off, so 29.9 s elapsed still gives 1 and 30 s gives 0. A clock reading
// before the arrival gives the full 30.
int64_t countdown(std::chrono::steady_clock::time_point received, std::chrono::steady_clock::time_point now) {
  if (now < received) return 30;
  auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - received).count();
  return elapsed >= 30 ? 0 : 30 - elapsed;
}

// Without a folder, or when the status query reports an error, the answer is false.
bool login_locked(const std::optional<std::string>& appdata) {
  if (!appdata) return false;
  std::error_code ec;
  auto st = std::filesystem::status(std::filesystem::path(*appdata) / "Mavu" / "vault.bin", ec);
  return !ec && std::filesystem::exists(st);
}

bool is_opening_mark(char32_t c) {
  return c == 0x00AB || c == 0x2018 || c == 0x201C || c == 0x201E || c == 0x300C || c == 0x300E;
}

}  // namespace mavu_ui

#pragma once
// A fake loginctl for the console-user check: seat0's active session is "7",
// held by whoever `log_in` named last, none after `log_out`. The session is a
// file the fake reads on each call, replaced whole so a poll never reads half.
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "mavu_testing/fake_tools.hpp"

namespace mavu_usbd::fake {

class FakeLogind {
 public:
  FakeLogind(mavu_testing::FakeTools& tools, std::filesystem::path dir) : file_(std::move(dir) / "logind-session") {
    log_out();
    const std::string f = file_.string();
    tools.add("loginctl",
              {.script = "f='" + f + "'\n"
                         "case \"$1\" in\n"
                         "show-seat) [ \"$2\" = seat0 ] || { echo \"Failed to get seat: No such seat\" >&2; exit 1; }\n"
                         "  if [ -s \"$f\" ]; then echo ActiveSession=7; else echo ActiveSession=; fi ;;\n"
                         "show-session) [ \"$2\" = 7 ] && [ -s \"$f\" ] || "
                         "{ echo \"Failed to get session: No session '$2' known\" >&2; exit 1; }\n"
                         "  cat \"$f\" ;;\n"
                         "*) exit 1 ;;\n"
                         "esac",
               .record_input = false});
  }
  void log_in(uid_t uid, std::string_view type = "x11", std::string_view active = "yes") {
    write("User=" + std::to_string(uid) + "\nType=" + std::string(type) + "\nActive=" + std::string(active) + "\n");
  }
  void log_out() { write(""); }

 private:
  void write(const std::string& text) {
    auto tmp = file_;
    tmp += ".new";
    std::ofstream(tmp, std::ios::binary | std::ios::trunc) << text;
    std::filesystem::rename(tmp, file_);
  }
  std::filesystem::path file_;
};

}  // namespace mavu_usbd::fake

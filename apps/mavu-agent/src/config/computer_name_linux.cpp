// The computer's name on Linux: the pretty host name of /etc/machine-info,
// else the kernel's host name.
#include <unistd.h>

#include <climits>
#include <fstream>
#include <string>

#include "mavu_agent/config.hpp"

namespace mavu_agent::config {

namespace {

// The value of a shell-style assignment: quotes removed, backslash escapes
// taken inside double quotes.
std::string unquote(std::string_view v) {
  std::string out;
  char quote = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    if (quote == 0 && (c == '"' || c == '\'')) {
      quote = c;
    } else if (quote != 0 && c == quote) {
      quote = 0;
    } else if (c == '\\' && quote != '\'' && i + 1 < v.size()) {
      out.push_back(v[++i]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

class LinuxComputerName final : public ComputerNameQuery {
 public:
  explicit LinuxComputerName(mavu_base::Root root) : root_(std::move(root)) {}

  std::optional<std::string> query() override {
    std::ifstream in(root_.path("/etc/machine-info"));
    std::string line;
    while (in && std::getline(in, line)) {
      constexpr std::string_view kKey = "PRETTY_HOSTNAME=";
      if (line.rfind(kKey, 0) == 0) {
        std::string v = unquote(std::string_view(line).substr(kKey.size()));
        if (!v.empty()) return v;
      }
    }
    char buf[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buf, sizeof buf - 1) == 0 && buf[0] != 0) return std::string(buf);
    return std::nullopt;
  }

 private:
  mavu_base::Root root_;
};

}  // namespace

std::shared_ptr<ComputerNameQuery> system_computer_name(mavu_base::Root root) {
  return std::make_shared<LinuxComputerName>(std::move(root));
}

}  // namespace mavu_agent::config

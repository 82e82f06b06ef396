#pragma once
// A fake update server on the fake HTTPS service: one manifest answer per
// path and packages served with or without range support, or broken off on
// purpose, one scripted behaviour per package request.
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mavu_testing/https_server.hpp"
#include "mavu_testing/test_ca.hpp"

namespace mavu_testing {

class FakeUpdateServer {
 public:
  // How one package request is answered.
  enum class Package {
    Normal,          // 206 with the rest for a range request, else 200 with everything
    IgnoreRange,     // always 200 with everything
    OneByteTooMany,  // like Normal, with one byte more than the package has
  };

  // Listens on 127.0.0.1 with a certificate of `ca` for 127.0.0.1 and localhost.
  explicit FakeUpdateServer(const TestCa& ca);

  std::string base() const;  // "https://127.0.0.1:<port>"

  // GET path answers with this (default for unknown paths: 404).
  void set(const std::string& path, ScriptedResponse response);
  void set_manifest(const std::string& path, const std::string& json) { set(path, ScriptedResponse{200, "OK", {}, json}); }
  void set_package(const std::string& path, std::string bytes);
  // Behaviours of the next package requests, in order; then Normal.
  void script(Package behaviour);
  // The next package request sends the status line and full length, then
  // only this many bytes of the body, and closes the connection.
  void cut_next_after(size_t bytes);

  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  HttpsServer& https() { return server_; }

 private:
  struct Step {
    Package behaviour = Package::Normal;
    std::optional<size_t> cut;
  };
  std::optional<ScriptedResponse> answer(const RecordedRequest& req);

  std::mutex mu_;  // the maps and steps; the handler runs on the server's threads
  std::map<std::string, ScriptedResponse> fixed_;
  std::map<std::string, std::string> packages_;
  std::deque<Step> steps_;
  HttpsServer server_;  // last: its threads stop before the maps go
};

}  // namespace mavu_testing

#pragma once
// A fake account service over HTTPS with a test CA: "/auth/v1/user", the
// device functions under "/functions/v1/" and the update server's
// wallpaper PUT. It answers from scripts and records every request, and
// checks each signature on its own: it rebuilds the signed bytes from the
// body (or the wallpaper headers), verifies them with OpenSSL's Ed25519 and
// hashes the "info"/"report" text exactly as received.
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mavu_testing/https_server.hpp"
#include "mavu_testing/test_ca.hpp"

namespace mavu_testing {

class FakeAccountService {
 public:
  // Listens on 127.0.0.1 with a certificate of `ca`; `project_id` is the one
  // the client under test signs for.
  FakeAccountService(const TestCa& ca, std::string project_id);

  std::string base() const;  // "https://127.0.0.1:<port>"

  // "/auth/v1/user" answers 200 with this user for this bearer token and
  // 401 {"error_code":"bad_jwt"} for any other.
  void set_user(std::string token, std::string id, std::string email);

  // Answers by path (query ignored): queued ones first, in order, then the
  // fixed one. Without either: device-bind 200 with the user of
  // set_user, the other device functions 200 "{}", the wallpaper PUT
  // 200, anything else 404.
  void push(const std::string& path, ScriptedResponse response);
  void set(const std::string& path, ScriptedResponse response);
  static ScriptedResponse json(int status, const std::string& body) {
    return ScriptedResponse{status, "X", {{"Content-Type", "application/json"}}, body};
  }

  struct Call {
    RecordedRequest request;
    std::string path;
    nlohmann::ordered_json body;  // null when not JSON
    bool signature_ok = false;    // rebuilt bytes verified under the sent key
    std::vector<uint8_t> signed_bytes;
    std::optional<std::array<uint8_t, 32>> text_hash;  // SHA-256 of the received "info"/"report"
  };
  std::vector<Call> calls() const;
  std::vector<Call> calls_to(const std::string& path) const;

 private:
  std::optional<ScriptedResponse> answer(const RecordedRequest& req);
  Call check(const RecordedRequest& req, const std::string& path) const;

  std::string project_id_;
  mutable std::mutex mu_;
  std::map<std::string, std::deque<ScriptedResponse>> queued_;
  std::map<std::string, ScriptedResponse> fixed_;
  std::optional<std::array<std::string, 3>> user_;  // token, id, email
  std::vector<Call> calls_;
  HttpsServer server_;
};

}  // namespace mavu_testing

/*
 * Serves update files over HTTPS from tables that a test fills in. For each request, a fixed
 * response for the target wins, then a package, and anything else gets the default 404. A package
 * request takes one queued step, which can spoil that single answer. Answers are built on the
 * server's connection threads while the test changes the tables, so both sides take mu_.
 */
#include "mavu_testing/fake_update.hpp"

#include <cstdlib>

namespace mavu_testing {

FakeUpdateServer::FakeUpdateServer(const TestCa& ca) : server_(ca.issue({"localhost"}, {"127.0.0.1"})) {
  // Used whenever answer() returns nullopt.
  server_.set_default(ScriptedResponse{404, "Not Found", {}, "not found"});
  server_.set_handler([this](const RecordedRequest& req) { return answer(req); });
}

std::string FakeUpdateServer::base() const { return "https://127.0.0.1:" + std::to_string(server_.port()); }

void FakeUpdateServer::set(const std::string& path, ScriptedResponse response) {
  std::lock_guard lk(mu_);
  fixed_[path] = std::move(response);
}

void FakeUpdateServer::set_package(const std::string& path, std::string bytes) {
  std::lock_guard lk(mu_);
  packages_[path] = std::move(bytes);
}

void FakeUpdateServer::script(Package behaviour) {
  std::lock_guard lk(mu_);
  steps_.push_back(Step{behaviour, std::nullopt});
}

void FakeUpdateServer::cut_next_after(size_t bytes) {
  std::lock_guard lk(mu_);
  steps_.push_back(Step{Package::Normal, bytes});
}

std::optional<ScriptedResponse> FakeUpdateServer::answer(const RecordedRequest& req) {
  std::lock_guard lk(mu_);
  if (auto it = fixed_.find(req.target); it != fixed_.end()) return it->second;
  auto pkg = packages_.find(req.target);
  if (pkg == packages_.end()) return std::nullopt;
  Step step;
  // A step is taken only once a package matched, so fixed responses and unknown targets leave the
  // queue alone.
  if (!steps_.empty()) {
    step = steps_.front();
    steps_.pop_front();
  }
  const std::string& all = pkg->second;
  size_t from = 0;
  // For a 10 byte package, "bytes=4-" gives status 206, the last 6 bytes and "bytes 4-9/10".
  // IgnoreRange leaves from at 0, so the whole package goes out with 200.
  if (auto range = req.header("range"); range && step.behaviour != Package::IgnoreRange) {
    // "bytes=N-"
    if (range->rfind("bytes=", 0) == 0) from = std::strtoull(range->c_str() + 6, nullptr, 10);
    if (from > all.size()) return ScriptedResponse{416, "Range Not Satisfiable", {}, ""};
  }
  ScriptedResponse r;
  r.status = from > 0 ? 206 : 200;
  r.reason = from > 0 ? "Partial Content" : "OK";
  r.body = all.substr(from);
  if (step.behaviour == Package::OneByteTooMany) r.body += 'X';
  if (from > 0)
    r.headers.emplace_back("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(all.size() - 1) +
                                                "/" + std::to_string(all.size()));
  if (step.cut && *step.cut < r.body.size()) {
    // Announcing the full length before shortening the body makes the client see a broken
    // transfer; the server keeps a Content-Length that is already set.
    r.headers.emplace_back("Content-Length", std::to_string(r.body.size()));
    r.body.resize(*step.cut);
    r.close = true;
  }
  return r;
}

}  // namespace mavu_testing

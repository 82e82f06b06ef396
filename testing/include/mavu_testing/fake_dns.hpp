#pragma once
// A scripted DNS resolver for tests: answers A and AAAA queries on UDP from
// a table of names, or misbehaves in one chosen way. Serves on a thread of
// its own until destroyed.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace mavu_testing {

enum class DnsBehaviour {
  answer,           // the table's addresses of the asked family
  cname_only,       // a CNAME record and nothing else
  fake_only,        // 198.18.0.7 (A) or ::ffff:198.18.0.7 (AAAA)
  wrong_id,         // a good answer with another query id
  no_response_bit,  // a good answer with the response bit clear
  name_error,       // a good answer with response code 3
  cut_short,        // a good answer missing its last bytes
  foreign_source,   // a good answer sent from `foreign_from`, port 53
  silent,           // no answer at all
};

struct FakeDnsOptions {
  std::string listen = "127.0.0.53";
  uint16_t port = 53;
  DnsBehaviour behaviour = DnsBehaviour::answer;
  // Lower-case names without a trailing dot -> addresses ("203.0.113.80", "2001:db8::80").
  std::map<std::string, std::vector<std::string>> names;
  std::string foreign_from;
};

class FakeDns {
 public:
  // Binds at once (throws std::runtime_error when it cannot).
  explicit FakeDns(FakeDnsOptions options);
  ~FakeDns();
  FakeDns(const FakeDns&) = delete;
  FakeDns& operator=(const FakeDns&) = delete;
  // Queries received so far.
  size_t queries() const;
  // Well-formed queries for `name` (lower case, no trailing dot) so far.
  size_t queries_for(const std::string& name) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace mavu_testing

/*
 * Answers DNS queries over UDP from a background thread, correctly or with one chosen kind of
 * misbehaviour. The constructor binds the sockets, opens a stop pipe and starts the thread;
 * serve() then waits for datagrams and passes them to reply(), where an empty string means that
 * nothing is sent. The counters are read from the caller's thread, so one is atomic and the other
 * is kept under a mutex. The destructor wakes the thread through the pipe and joins it before
 * closing the descriptors.
 */
#include "mavu_testing/fake_dns.hpp"

#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <mutex>
#include <thread>

#include "sock_util.hpp"

namespace mavu_testing {

struct FakeDns::State {
  // Set before the thread starts and only read after that, so it needs no lock.
  FakeDnsOptions options;
  int fd = -1;
  int foreign = -1;
  int stop[2] = {-1, -1};
  std::atomic<size_t> queries{0};
  mutable std::mutex mu;
  mutable std::map<std::string, size_t> by_name;  // guarded by mu
  std::thread thread;

  void serve();
  std::string reply(const std::string& query) const;
};

namespace {

void put16(std::string& out, unsigned v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

}  // namespace

std::string FakeDns::State::reply(const std::string& q) const {
  if (q.size() < 12) return {};
  // The question: one name of plain labels, then type and class.
  size_t pos = 12;
  std::string name;
  // Each label is a length byte and its characters, so the bytes 1 'a' 2 'b' 'c' 0 become "a.bc".
  while (pos < q.size() && q[pos] != 0) {
    size_t n = static_cast<uint8_t>(q[pos]);
    if (pos + 1 + n > q.size()) return {};
    if (!name.empty()) name += '.';
    name.append(q, pos + 1, n);
    pos += 1 + n;
  }
  // Here pos is at the closing zero byte, which needs four more bytes for type and class. A name
  // that ran off the end also fails here.
  if (pos + 5 > q.size()) return {};
  pos += 1;
  unsigned type = static_cast<uint8_t>(q[pos]) << 8 | static_cast<uint8_t>(q[pos + 1]);
  std::string question = q.substr(12, pos + 4 - 12);
  // Only the lookup name is lowered; the question goes back in the query's own letter case. Keys
  // in options.names must therefore be lower case.
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  {
    std::lock_guard lk(mu);
    ++by_name[name];
  }

  std::vector<std::string> rdata;  // of `type`
  bool cname = false;
  auto behaviour = options.behaviour;
  if (behaviour == DnsBehaviour::cname_only) {
    cname = true;
  } else if (behaviour == DnsBehaviour::fake_only) {
    // The length is passed because the bytes contain a zero, which would end a plain C string.
    if (type == 1) rdata.push_back(std::string("\xC6\x12\x00\x07", 4));
    if (type == 28) rdata.push_back(std::string("\0\0\0\0\0\0\0\0\0\0\xFF\xFF\xC6\x12\x00\x07", 16));
  } else {
    auto it = options.names.find(name);
    if (it != options.names.end()) {
      for (const auto& a : it->second) {
        unsigned char b[16];
        // An address of the other family fails to parse and is skipped, so a name may list both
        // kinds.
        if (type == 1 && ::inet_pton(AF_INET, a.c_str(), b) == 1) rdata.emplace_back(reinterpret_cast<char*>(b), 4);
        if (type == 28 && ::inet_pton(AF_INET6, a.c_str(), b) == 1) rdata.emplace_back(reinterpret_cast<char*>(b), 16);
      }
    }
  }
  unsigned id = static_cast<uint8_t>(q[0]) << 8 | static_cast<uint8_t>(q[1]);
  // Flipping the lowest bit always gives a different id: 0x1234 becomes 0x1235.
  if (behaviour == DnsBehaviour::wrong_id) id ^= 1;
  unsigned flags = 0x8180;
  if (behaviour == DnsBehaviour::no_response_bit) flags = 0x0180;
  if (behaviour == DnsBehaviour::name_error) flags = 0x8183;
  std::string out;
  put16(out, id);
  put16(out, flags);
  put16(out, 1);
  put16(out, static_cast<unsigned>(rdata.size() + (cname ? 1 : 0)));
  put16(out, 0);
  put16(out, 0);
  out += question;
  if (cname) {
    // 0xC00C points back to offset 12, where the question's name starts.
    out += std::string("\xC0\x0C\x00\x05\x00\x01\x00\x00\x00\x3C\x00\x04\x01z\xC0\x0C", 16);
  }
  for (const auto& d : rdata) {
    out += std::string("\xC0\x0C", 2);
    put16(out, type);
    put16(out, 1);
    out += std::string("\x00\x00\x00\x3C", 4);
    put16(out, static_cast<unsigned>(d.size()));
    out += d;
  }
  // The header still announces the full answer. At least 17 bytes are present, so the subtraction
  // cannot wrap.
  if (behaviour == DnsBehaviour::cut_short) out.resize(out.size() - 3);
  return out;
}

void FakeDns::State::serve() {
  char buf[1500];
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stop[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents) return;
    sockaddr_storage from{};
    socklen_t flen = sizeof from;
    ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &flen);
    if (n < 0) continue;
    // Counted before parsing, so silent mode and malformed queries count here but not in by_name.
    ++queries;
    if (options.behaviour == DnsBehaviour::silent) continue;
    std::string r = reply(std::string(buf, static_cast<size_t>(n)));
    if (r.empty()) continue;
    int out = options.behaviour == DnsBehaviour::foreign_source ? foreign : fd;
    (void)::sendto(out, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), flen);
  }
}

FakeDns::FakeDns(FakeDnsOptions options) : state_(std::make_unique<State>()) {
  state_->options = std::move(options);
  state_->fd = detail::bound_socket(state_->options.listen, state_->options.port, SOCK_DGRAM);
  if (state_->options.behaviour == DnsBehaviour::foreign_source)
    state_->foreign = detail::bound_socket(state_->options.foreign_from, 53, SOCK_DGRAM);
  if (::pipe2(state_->stop, O_CLOEXEC) != 0) detail::sys_fail("pipe");
  state_->thread = std::thread([s = state_.get()] { s->serve(); });
}

FakeDns::~FakeDns() {
  (void)!::write(state_->stop[1], "x", 1);
  state_->thread.join();
  for (int fd : {state_->fd, state_->foreign, state_->stop[0], state_->stop[1]})
    if (fd >= 0) ::close(fd);
}

size_t FakeDns::queries() const { return state_->queries.load(); }

// The name must be lower case and without a final dot, as reply() stores it.
size_t FakeDns::queries_for(const std::string& name) const {
  std::lock_guard lk(state_->mu);
  auto it = state_->by_name.find(name);
  return it == state_->by_name.end() ? 0 : it->second;
}

}  // namespace mavu_testing

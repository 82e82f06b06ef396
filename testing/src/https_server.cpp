/*
 * Provides two local servers for testing HTTPS clients: one that completes TLS and plays scripted
 * HTTP responses, and one that breaks the TLS handshake in a chosen way. Each has an accept thread
 * and one thread per connection, with state in a shared block guarded by its mutex. The first
 * server runs its sockets non-blocking and polls each beside an eventfd, so that a waiting
 * connection can be told to close; the second shuts its sockets down to end blocking calls. Both
 * destructors stop accepting before they join the connection threads.
 */
#include "mavu_testing/https_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <map>
#include <stdexcept>
#include <system_error>

namespace mavu_testing {
namespace {

bool iequals(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  // tolower is undefined for negative values other than EOF, hence the casts to unsigned char.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

// Reads errno, so it must directly follow the failed call.
[[noreturn]] void sys_fail(const std::string& what) {
  throw std::system_error(errno, std::system_category(), "https server: " + what);
}

[[noreturn]] void ssl_fail(const std::string& what) {
  char buf[256] = {0};
  // Reports the oldest queued error, then empties this thread's queue so that the rest cannot be
  // blamed on a later call.
  ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
  ERR_clear_error();
  throw std::runtime_error("https server: " + what + ": " + buf);
}

// A write to a socket the client closed raises SIGPIPE in the writing
// thread; blocked there, the write fails with EPIPE instead.
void block_sigpipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// The eventfds written here are not read again, so they stay readable: one wake also ends later
// waits on the same descriptor.
void wake(int fd) {
  uint64_t one = 1;
  (void)!::write(fd, &one, sizeof one);
}

}  // namespace

// Names compare without regard to case, and the first match wins when a header is repeated.
std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

// State shared by the server object and its connection threads, each of which holds a reference.
// ctx and wake_fd are set before the first thread starts and are read without the lock; mu guards
// the rest.
struct HttpsServer::Shared {
  SSL_CTX* ctx = nullptr;
  int wake_fd = -1;  // ends the accept loop
  mutable std::mutex mu;
  // Shared by delayed responses and close_connections(), which wait for different things, so it is
  // signalled with notify_all.
  std::condition_variable cv;
  std::deque<ScriptedResponse> queue;
  ScriptedResponse fallback;
  HttpsServer::Handler handler;
  std::vector<RecordedRequest> requests;
  uint64_t connections = 0, handshakes = 0, failed = 0;
  bool stopping = false;
  std::map<uint64_t, int> open;      // connection id → its wake eventfd
  std::map<uint64_t, bool> closing;  // ids told to close
  std::vector<std::thread> threads;

  // Must be called with mu held.
  bool told_to_close(uint64_t id) const { return stopping || closing.count(id) != 0; }

  // Drives one non-blocking TLS operation: > 0 done, 0 peer closed or
  // failed, -1 told to close.
  template <class Op>
  int drive(SSL* ssl, int fd, int wfd, Op op) {
    for (;;) {
      // The operation is tried before polling, so a wake is noticed only when it would block.
      int r = op();
      if (r > 0) return r;
      int err = SSL_get_error(ssl, r);
      // The awaited event comes from OpenSSL's answer, not from the kind of operation: a TLS read
      // may need to write first, and the other way round.
      short events;
      if (err == SSL_ERROR_WANT_READ)
        events = POLLIN;
      else if (err == SSL_ERROR_WANT_WRITE)
        events = POLLOUT;
      else
        return 0;
      pollfd p[2] = {{fd, events, 0}, {wfd, POLLIN, 0}};
      int n = ::poll(p, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || (p[1].revents & POLLIN)) return -1;
    }
  }

  // Runs one connection from handshake to close, looping over its requests. Each is recorded,
  // matched with a response and answered before the next is parsed.
  void serve(int fd, uint64_t id) {
    block_sigpipe();
    int wfd = ::eventfd(0, EFD_CLOEXEC);
    {
      std::lock_guard lock(mu);
      open[id] = wfd;
      // The destructor may have walked the open list before this entry was added; the thread then
      // has to wake itself, or it could wait forever.
      if (stopping) wake(wfd);
    }
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    bool handshook = drive(ssl, fd, wfd, [&] { return SSL_accept(ssl); }) > 0;
    {
      std::lock_guard lock(mu);
      // Anything short of a completed handshake counts as failed, including one cut off by the
      // server stopping.
      ++(handshook ? handshakes : failed);
    }
    std::string buf;
    bool peer_gone = !handshook;
    while (handshook) {
      // One request: the header, then a body of Content-Length bytes.
      size_t end;
      // buf can already hold the start of the next request, read along with the previous one, so
      // it is searched before reading more.
      while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
        char chunk[4096];
        int r = drive(ssl, fd, wfd, [&] { return SSL_read(ssl, chunk, sizeof chunk); });
        if (r <= 0) {
          // Zero means that the peer closed or failed; -1 means that this side was told to close,
          // and then a close_notify is still sent.
          peer_gone = r == 0;
          goto done;
        }
        buf.append(chunk, static_cast<size_t>(r));
      }
      RecordedRequest req;
      req.connection = id;
      {
        std::string head = buf.substr(0, end);
        buf.erase(0, end + 4);
        size_t line_end = head.find("\r\n");
        std::string first = head.substr(0, line_end);
        size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
        req.method = first.substr(0, sp1);
        // "GET /a HTTP/1.1" has spaces at 3 and 6, so 2 characters from 4 on give "/a". Without a
        // version both searches find the same space, the length wraps to the largest value and the
        // rest of the line is taken.
        req.target = sp1 == std::string::npos ? "" : first.substr(sp1 + 1, sp2 - sp1 - 1);
        size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
        while (pos < head.size()) {
          size_t e = head.find("\r\n", pos);
          // The last header line has no line end left, as the blank line was cut off with the
          // separator.
          if (e == std::string::npos) e = head.size();
          std::string line = head.substr(pos, e - pos);
          size_t colon = line.find(':');
          if (colon != std::string::npos)
            req.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
          pos = e + 2;
        }
      }
      size_t length = 0;
      // Without a Content-Length the body is taken as empty, and bytes that follow are parsed as
      // the next request.
      if (auto cl = req.header("Content-Length")) length = std::stoul(*cl);
      while (buf.size() < length) {
        char chunk[4096];
        int r = drive(ssl, fd, wfd, [&] { return SSL_read(ssl, chunk, sizeof chunk); });
        if (r <= 0) {
          peer_gone = r == 0;
          goto done;
        }
        buf.append(chunk, static_cast<size_t>(r));
      }
      req.body = buf.substr(0, length);
      buf.erase(0, length);

      ScriptedResponse resp;
      {
        std::unique_lock lock(mu);
        // Recorded before any reply goes out, so a client that has its answer finds its request in
        // requests().
        requests.push_back(req);
        cv.notify_all();
        std::optional<ScriptedResponse> handled;
        // Queued responses go first and are used once, then the handler is asked, then the
        // fallback applies. The handler runs with mu held, so it must not call this server's own
        // methods, which lock mu too.
        if (!queue.empty()) {
          resp = queue.front();
          queue.pop_front();
        } else if (handler && (handled = handler(req))) {
          resp = std::move(*handled);
        } else {
          resp = fallback;
        }
        // The wait releases mu, so other connections go on meanwhile. If told to close during the
        // delay, the thread leaves without answering.
        if (resp.delay.count() > 0 && cv.wait_for(lock, resp.delay, [&] { return told_to_close(id); })) goto done;
      }
      std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " " + resp.reason + "\r\n";
      bool has_length = false;
      for (const auto& [k, v] : resp.headers) {
        if (iequals(k, "Content-Length")) has_length = true;
        out += k + ": " + v + "\r\n";
      }
      // A scripted Content-Length is kept even if it differs from the body, which lets a test
      // announce more than is sent. HEAD gets no computed length.
      if (!has_length && req.method != "HEAD") out += "Content-Length: " + std::to_string(resp.body.size()) + "\r\n";
      if (resp.close) out += "Connection: close\r\n";
      out += "\r\n";
      if (req.method != "HEAD") out += resp.body;
      size_t sent = 0;
      while (sent < out.size()) {
        int r = drive(ssl, fd, wfd, [&] {
          // The cap keeps the length within an int. sent does not change while drive() retries, so
          // OpenSSL sees the same buffer and length again, as it requires after a blocked write.
          return SSL_write(ssl, out.data() + sent, static_cast<int>(std::min<size_t>(out.size() - sent, 1 << 20)));
        });
        if (r <= 0) {
          peer_gone = r == 0;
          goto done;
        }
        sent += static_cast<size_t>(r);
      }
      if (resp.close) break;
    }
  done:
    // Skipped when the handshake or the peer failed, since SSL_shutdown must not follow a fatal
    // TLS error.
    if (handshook && !peer_gone) SSL_shutdown(ssl);  // close_notify, best effort
    SSL_free(ssl);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    // The socket is closed before the entry goes, so close_connections() returns only after that.
    // The eventfd is closed under the same lock, so no wake can hit a reused descriptor number.
    std::lock_guard lock(mu);
    open.erase(id);
    closing.erase(id);
    ::close(wfd);
    cv.notify_all();
  }
};

// Sets up everything in the calling thread, so a bad certificate, address or port throws here.
// Port 0 lets the system choose one.
HttpsServer::HttpsServer(const IssuedCert& cert, const std::string& bind_ip, uint16_t port)
    : shared_(std::make_shared<Shared>()) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) ssl_fail("context");
  shared_->ctx = ctx;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  BIO* b = BIO_new_mem_buf(cert.cert_pem.data(), static_cast<int>(cert.cert_pem.size()));
  X509* x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
  BIO_free(b);
  b = BIO_new_mem_buf(cert.key_pem.data(), static_cast<int>(cert.key_pem.size()));
  EVP_PKEY* k = PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr);
  BIO_free(b);
  if (x == nullptr || k == nullptr || SSL_CTX_use_certificate(ctx, x) != 1 || SSL_CTX_use_PrivateKey(ctx, k) != 1)
    ssl_fail("certificate");
  // The context took its own references to both, so these are dropped here.
  X509_free(x);
  EVP_PKEY_free(k);

  // A colon occurs only in IPv6 addresses, so it decides the address family.
  bool v6 = bind_ip.find(':') != std::string::npos;
  sockaddr_storage ss{};
  socklen_t len;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    if (inet_pton(AF_INET6, bind_ip.c_str(), &a->sin6_addr) != 1) throw std::runtime_error("bad address " + bind_ip);
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    if (inet_pton(AF_INET, bind_ip.c_str(), &a->sin_addr) != 1) throw std::runtime_error("bad address " + bind_ip);
    len = sizeof *a;
  }
  listen_fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) sys_fail("socket");
  // Lets the server bind a port that still has old connections in TIME_WAIT.
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&ss), len) != 0) sys_fail("bind " + bind_ip);
  if (::listen(listen_fd_, 64) != 0) sys_fail("listen");
  sockaddr_storage got{};
  socklen_t glen = sizeof got;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&got), &glen);
  // Read back from the socket, because with port 0 the number is known only after bind.
  port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&got)->sin6_port : reinterpret_cast<sockaddr_in*>(&got)->sin_port);
  shared_->wake_fd = ::eventfd(0, EFD_CLOEXEC);
  acceptor_ = std::thread([this] { accept_loop(); });
}

// Sets stopping, wakes the connections, and then ends the accept loop.
HttpsServer::~HttpsServer() {
  {
    std::lock_guard lock(shared_->mu);
    shared_->stopping = true;
    for (auto& [id, wfd] : shared_->open) wake(wfd);
    shared_->cv.notify_all();
  }
  wake(shared_->wake_fd);
  acceptor_.join();
  // With the acceptor joined no thread can be added. They are joined without mu, because each
  // needs it to finish.
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(shared_->mu);
    threads.swap(shared_->threads);
  }
  for (auto& t : threads) t.join();
  ::close(listen_fd_);
  ::close(shared_->wake_fd);
  SSL_CTX_free(shared_->ctx);
}

void HttpsServer::accept_loop() {
  for (;;) {
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {shared_->wake_fd, POLLIN, 0}};
    int n = ::poll(p, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (p[1].revents & POLLIN)) return;
    // Non-blocking mode is what makes drive() return to its poll, where it can be woken.
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard lock(shared_->mu);
    // Ids start at 1 and are not reused, so the last id is also the number of connections
    // accepted.
    uint64_t id = ++shared_->connections;
    auto sh = shared_;
    shared_->threads.emplace_back([sh, fd, id] { sh->serve(fd, id); });
  }
}

std::string HttpsServer::url(const std::string& host, const std::string& path) const {
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return "https://" + h + ":" + std::to_string(port_) + path;
}

void HttpsServer::set_handler(Handler handler) {
  std::lock_guard lock(shared_->mu);
  shared_->handler = std::move(handler);
}

void HttpsServer::push(ScriptedResponse response) {
  std::lock_guard lock(shared_->mu);
  shared_->queue.push_back(std::move(response));
}

void HttpsServer::set_default(ScriptedResponse response) {
  std::lock_guard lock(shared_->mu);
  shared_->fallback = std::move(response);
}

// Returns a copy, so the caller can look through it while connections add more.
std::vector<RecordedRequest> HttpsServer::requests() const {
  std::lock_guard lock(shared_->mu);
  return shared_->requests;
}

uint64_t HttpsServer::connections() const {
  std::lock_guard lock(shared_->mu);
  return shared_->connections;
}

uint64_t HttpsServer::handshakes() const {
  std::lock_guard lock(shared_->mu);
  return shared_->handshakes;
}

uint64_t HttpsServer::failed_handshakes() const {
  std::lock_guard lock(shared_->mu);
  return shared_->failed;
}

// Closes the connections registered now and waits until their threads have let go of them. Ones
// that register later are neither told to close nor waited for.
void HttpsServer::close_connections() {
  std::unique_lock lock(shared_->mu);
  std::vector<uint64_t> ids;
  for (auto& [id, wfd] : shared_->open) {
    ids.push_back(id);
    // The mark ends a delayed response waiting on cv; the wake ends a thread waiting in poll.
    shared_->closing[id] = true;
    wake(wfd);
  }
  shared_->cv.notify_all();
  shared_->cv.wait(lock, [&] {
    for (auto id : ids)
      if (shared_->open.count(id) != 0) return false;
    return true;
  });
}

struct BrokenTlsServer::Shared {
  BrokenTls mode;
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  bool stopping = false;
  uint64_t hellos = 0;
  std::vector<int> open;  // connection sockets, shut down at the end
  std::vector<std::thread> threads;

  // Waits for the client's first bytes, misbehaves according to mode, then cleans up. hang_up
  // closes at once; the other modes go on reading until the client leaves or the destructor shuts
  // the socket down.
  void serve(int fd) {
    block_sigpipe();
    char buf[4096];
    // Any first bytes count as a hello; they are not parsed.
    bool hello = ::recv(fd, buf, sizeof buf, 0) > 0;
    if (hello) {
      std::lock_guard lock(mu);
      ++hellos;
      cv.notify_all();
    }
    if (hello && mode == BrokenTls::garbage) {
      // Plain HTTP where the client expects a TLS record. The size leaves out the terminating
      // zero.
      const char page[] = "HTTP/1.1 302 Found\r\nLocation: http://portal.invalid/\r\nContent-Length: 0\r\n\r\n";
      (void)::send(fd, page, sizeof page - 1, MSG_NOSIGNAL);
    }
    if (hello && mode != BrokenTls::hang_up)
      while (::recv(fd, buf, sizeof buf, 0) > 0) {
      }
    std::lock_guard lock(mu);
    // Removal and close happen under one lock, so the destructor cannot shut down a descriptor
    // number that has since been reused.
    open.erase(std::remove(open.begin(), open.end(), fd), open.end());
    ::close(fd);
  }
};

BrokenTlsServer::BrokenTlsServer(BrokenTls mode, const std::string& bind_ip) : shared_(std::make_shared<Shared>()) {
  shared_->mode = mode;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  if (inet_pton(AF_INET, bind_ip.c_str(), &a.sin_addr) != 1) throw std::runtime_error("bad address " + bind_ip);
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) sys_fail("socket");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  socklen_t len = sizeof a;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), len) != 0) sys_fail("bind " + bind_ip);
  if (::listen(listen_fd_, 64) != 0) sys_fail("listen");
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  // There is no eventfd here: shutting down the listening socket makes the blocked accept4 fail,
  // which ends the loop.
  acceptor_ = std::thread([this, sh = shared_] {
    for (;;) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // shut down at the end
      }
      std::lock_guard lock(sh->mu);
      // This connection came after the destructor went through the open list, so nothing would
      // shut it down later; it is closed here instead.
      if (sh->stopping) {
        ::close(fd);
        return;
      }
      sh->open.push_back(fd);
      sh->threads.emplace_back([sh, fd] { sh->serve(fd); });
    }
  });
}

BrokenTlsServer::~BrokenTlsServer() {
  {
    std::lock_guard lock(shared_->mu);
    shared_->stopping = true;
    // Shutdown ends the blocking recv in each thread but leaves the close to that thread, which
    // owns the descriptor.
    for (int fd : shared_->open) ::shutdown(fd, SHUT_RDWR);
  }
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(shared_->mu);
    threads.swap(shared_->threads);
  }
  // Joined without mu, which each thread takes to remove its socket.
  for (auto& t : threads) t.join();
  ::close(listen_fd_);
}

uint64_t BrokenTlsServer::hellos() const {
  std::lock_guard lock(shared_->mu);
  return shared_->hellos;
}

// Returns false if fewer than n hellos came within the limit. The count covers the server's whole
// life, so n is a total and not an increase.
bool BrokenTlsServer::wait_hellos(uint64_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(shared_->mu);
  return shared_->cv.wait_for(lock, limit, [&] { return shared_->hellos >= n; });
}

}  // namespace mavu_testing

// The fake signalling server on Boost.Beast (the one Beast file of the test
// support). One io_context thread runs every acceptor and connection, so
// nothing inside needs a strand; the test's calls are posted to it.
#include "mavu_testing/fake_signal.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/evp.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "mavu_proto/device_id.hpp"

namespace mavu_testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;

namespace {

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<ssl::stream<beast::tcp_stream>>;

// Returns false for a key OpenSSL refuses as well as for a wrong signature.
bool verify_ed25519(const std::array<uint8_t, 32>& pub, const std::vector<uint8_t>& msg,
                    const std::vector<uint8_t>& sig) {
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pub.data(), pub.size());
  if (!key) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // No digest is named because Ed25519 hashes internally. The short circuit skips both calls when
  // the context could not be made.
  bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, sig.data(), sig.size(), msg.data(), msg.size()) == 1;
  // Reached with a null context too, which OpenSSL accepts here.
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

// Two digits make a byte, in either case: "0aFF" gives 0A FF. An odd length or a foreign character
// gives nullopt, and an empty string an empty vector.
std::optional<std::vector<uint8_t>> unhex(const std::string& s) {
  auto nib = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (s.size() % 2) return std::nullopt;
  std::vector<uint8_t> out;
  for (size_t i = 0; i < s.size(); i += 2) {
    int a = nib(s[i]), b = nib(s[i + 1]);
    if (a < 0 || b < 0) return std::nullopt;
    out.push_back(static_cast<uint8_t>(a * 16 + b));
  }
  return out;
}

// One thing to do on a connection, in queue order. The code counts for close alone; text is the
// message, or the reason of a close.
struct Item {
  enum class Kind { text, close, close_empty, drop, ws_ping };
  Item(Kind k, std::string t = {}, uint16_t c = 1000) : kind(k), text(std::move(t)), code(c) {}
  Kind kind;
  std::string text;
  uint16_t code;
};

}  // namespace

struct Conn;

// Shared by the test's threads and the io thread. What mu doesn't guard is either set up before
// the thread starts or touched on that thread, until the destructor has joined it.
struct FakeSignal::State {
  // Declared first and so destroyed last, after the acceptors that were built on it.
  asio::io_context ioc;
  std::unique_ptr<ssl::context> tls;
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  uint16_t port = 0;
  bool secure = false;
  std::thread thread;

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::deque<SignalScript> scripts;  // guarded by mu
  SignalScript fallback;             // guarded by mu
  // Entries are not removed, so an index stays good for the life of the server. Entry i belongs to
  // conns[i].
  std::vector<SignalConnection> records;  // guarded by mu
  // Ended connections stay in here too, which keeps the indexes in step with records.
  std::vector<std::shared_ptr<Conn>> conns;  // io thread only

  // Changes one record under mu and then wakes the waiters. f must not lock mu itself.
  template <class F>
  void record(size_t i, F&& f) {
    {
      std::lock_guard lk(mu);
      f(records[i]);
    }
    cv.notify_all();
  }
};

// One accepted connection: run() drives the reading side, write_loop() the sending side. Both hold
// a shared_ptr to it, so it outlives whichever finishes first.
struct Conn : std::enable_shared_from_this<Conn> {
  Conn(FakeSignal::State& s, size_t i, SignalScript sc) : st(s), index(i), script(std::move(sc)) {}
  FakeSignal::State& st;
  size_t index;
  SignalScript script;
  // run() sets one of these two, depending on TLS; the other stays null, and the rest of the code
  // picks the stream by testing secure.
  std::unique_ptr<PlainWs> plain;
  std::unique_ptr<TlsWs> secure;
  std::deque<Item> outq;
  // True while a write_loop is running, so that there is one at a time; Beast doesn't allow two
  // writes at once on a stream.
  bool writing = false;
  bool ended = false;
  bool held = false;  // a hello waits for release_welcome

  // Does nothing unless a hello is being held. A call that comes before the hello is not
  // remembered, and a second one has no effect.
  void release() {
    if (!held) return;
    held = false;
    enqueue(Item{Item::Kind::text, mavu_proto::write_server_msg(script.welcome)});
    st.record(index, [&](SignalConnection& r) { r.signed_in = true; });
  }

  // The TCP socket beneath the websocket and TLS layers, for cutting the connection without their
  // closing steps.
  tcp::socket& socket() {
    return secure ? beast::get_lowest_layer(*secure).socket() : beast::get_lowest_layer(*plain).socket();
  }

  void enqueue(Item item) {
    // After the end, items are dropped silently.
    if (ended) return;
    outq.push_back(std::move(item));
    // The running loop will find the new item when it gets back to the queue.
    if (writing) return;
    writing = true;
    asio::co_spawn(st.ioc, write_loop(shared_from_this()), asio::detached);
  }

  // Sends items one after another until the queue is empty. No lock is needed, as queue and flags
  // are touched on the io thread alone.
  static awaitable<void> write_loop(std::shared_ptr<Conn> self) {
    while (!self->outq.empty() && !self->ended) {
      // Moved into the coroutine's frame, because the text must stay in place until the
      // asynchronous write is done.
      Item item = std::move(self->outq.front());
      self->outq.pop_front();
      boost::system::error_code ec;
      // Errors land in ec instead of being thrown, so a peer that went away ends the loop quietly.
      auto tok = asio::redirect_error(use_awaitable, ec);
      switch (item.kind) {
        case Item::Kind::text:
          if (self->secure) {
            self->secure->text(true);
            co_await self->secure->async_write(asio::buffer(item.text), tok);
          } else {
            self->plain->text(true);
            co_await self->plain->async_write(asio::buffer(item.text), tok);
          }
          break;
        case Item::Kind::close:
        case Item::Kind::close_empty: {
          // Left at its default, this makes Beast send a close frame with no payload, which is
          // what close_empty wants.
          websocket::close_reason why;
          if (item.kind == Item::Kind::close) {
            why.code = item.code;
            why.reason = item.text;
          }
          if (self->secure)
            co_await self->secure->async_close(why, tok);
          else
            co_await self->plain->async_close(why, tok);
          break;
        }
        case Item::Kind::ws_ping:
          if (self->secure)
            co_await self->secure->async_ping({}, tok);
          else
            co_await self->plain->async_ping({}, tok);
          break;
        // Ends TCP with neither a websocket close frame nor a TLS close alert. The pending read
        // then fails, and that lets run() finish.
        case Item::Kind::drop: {
          boost::system::error_code ignored;
          self->socket().shutdown(tcp::socket::shutdown_both, ignored);
          self->socket().close(ignored);
          self->ended = true;
          break;
        }
      }
      if (ec) break;
    }
    // Cleared however the loop ended, so the next enqueue can start a new one.
    self->writing = false;
  }

  // The item joins the queue when the delay is over, not now: an answer delayed by 200 ms goes out
  // after a text queued at 50 ms.
  void later(std::chrono::milliseconds delay, Item item) {
    if (delay.count() <= 0) return enqueue(std::move(item));
    auto self = shared_from_this();
    auto timer = std::make_shared<asio::steady_timer>(st.ioc, delay);
    // The handler holds the timer, which would otherwise be destroyed on return and so cancelled,
    // and the connection.
    timer->async_wait([self, timer, item = std::move(item)](boost::system::error_code ec) mutable {
      if (!ec) self->enqueue(std::move(item));
    });
  }

  template <class Ws>
  awaitable<std::optional<std::string>> read_text(Ws& ws) {
    for (;;) {
      beast::flat_buffer buf;
      boost::system::error_code ec;
      co_await ws.async_read(buf, asio::redirect_error(use_awaitable, ec));
      // An error and a normal close look the same to the caller: no text.
      if (ec) co_return std::nullopt;
      // Binary messages are skipped and leave no trace in the record.
      if (!ws.got_text()) continue;
      co_return beast::buffers_to_string(buf.data());
    }
  }

  // Records a message, then answers it as the script says. awaiting_hello belongs to session() and
  // is cleared by the first hello.
  void on_text(const std::string& text, bool& awaiting_hello, const std::vector<uint8_t>& nonce) {
    // Stays empty for text that doesn't parse. It is recorded that way too, so texts and messages
    // keep matching indexes.
    std::optional<mavu_proto::ClientMsg> msg;
    try {
      msg = mavu_proto::read_client_msg(text);
    } catch (const std::exception&) {
    }
    st.record(index, [&](SignalConnection& r) {
      r.texts.push_back(text);
      r.messages.push_back(msg);
    });
    // The bare word is a keepalive of its own, apart from the Ping message handled at the end.
    if (text == "ping") {
      if (script.answer_ping) later(script.ping_delay, Item{Item::Kind::text, "pong"});
      return;
    }
    if (!msg) return;
    // Without a challenge, or after a first hello, a hello is recorded and gets no answer.
    if (auto* hello = std::get_if<mavu_proto::client_msg::Hello>(&*msg); hello && awaiting_hello) {
      awaiting_hello = false;
      auto transcript = mavu_proto::hello_transcript(nonce, hello->pubkey);
      std::vector<uint8_t> t(transcript.begin(), transcript.end());
      std::vector<uint8_t> sig(hello->sig.begin(), hello->sig.end());
      const bool ok = verify_ed25519(hello->pubkey, t, sig);
      // Recorded even when the script doesn't ask for verification, so a test can still look at
      // the result.
      st.record(index, [&](SignalConnection& r) { r.hello_verified = ok; });
      if (script.verify && !ok) {
        mavu_proto::server_msg::Error e{"bad signature", std::string("bad_signature"), std::nullopt, std::nullopt};
        enqueue(Item{Item::Kind::text, mavu_proto::write_server_msg(e)});
        return;
      }
      switch (script.answer) {
        case SignalAnswer::welcome:
          enqueue(Item{Item::Kind::text, mavu_proto::write_server_msg(script.welcome)});
          // Means that the welcome was queued, not that the client has received it.
          st.record(index, [&](SignalConnection& r) { r.signed_in = true; });
          break;
        case SignalAnswer::error:
          enqueue(Item{Item::Kind::text, mavu_proto::write_server_msg(script.error)});
          break;
        case SignalAnswer::custom:
          enqueue(Item{Item::Kind::text, script.custom});
          break;
        // The client is left waiting; release() sends the welcome later and marks the sign-in.
        case SignalAnswer::held:
          held = true;
          break;
        case SignalAnswer::none:
          break;
      }
      return;
    }
    if (auto* ping = std::get_if<mavu_proto::client_msg::Ping>(&*msg)) {
      if (script.answer_probe)
        later(script.probe_delay,
              Item{Item::Kind::text, mavu_proto::write_server_msg(mavu_proto::server_msg::Pong{ping->t})});
    }
  }

  // Serves one connection from the HTTP request to the last message. It is a template so that
  // plain and TLS streams share the code.
  template <class Ws>
  awaitable<void> session(Ws& ws, beast::flat_buffer& buf) {
    beast::http::request<beast::http::string_body> req;
    boost::system::error_code ec;
    // The request is read separately from the upgrade, so target and headers are on record even if
    // the upgrade fails or is left hanging.
    co_await beast::http::async_read(ws.next_layer(), buf, req, asio::redirect_error(use_awaitable, ec));
    if (ec) co_return;
    st.record(index, [&](SignalConnection& r) {
      r.target = std::string(req.target());
      for (const auto& f : req.base()) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    });
    if (script.hang == SignalHang::websocket) {
      // Never answered; read on only to notice when the host gives up.
      char sink[512];
      for (;;) {
        co_await beast::get_lowest_layer(ws).socket().async_read_some(asio::buffer(sink),
                                                                      asio::redirect_error(use_awaitable, ec));
        if (ec) break;
      }
      co_return;
    }
    // A request that is no websocket upgrade fails here, and upgraded stays false.
    co_await ws.async_accept(req, asio::redirect_error(use_awaitable, ec));
    if (ec) co_return;
    st.record(index, [&](SignalConnection& r) { r.upgraded = true; });
    // The queue keeps this order on the wire: ping, extra texts, challenge.
    if (script.ws_ping_before_challenge) enqueue(Item{Item::Kind::ws_ping, {}, 1000});
    for (auto& t : script.before_challenge) enqueue(Item{Item::Kind::text, t});
    // A nonce that isn't valid hex is still sent as written; the hello is then checked against an
    // empty one.
    std::vector<uint8_t> nonce = unhex(script.nonce).value_or(std::vector<uint8_t>{});
    bool awaiting_hello = false;
    if (script.challenge) {
      enqueue(Item{Item::Kind::text,
                   mavu_proto::write_server_msg(mavu_proto::server_msg::Challenge{script.nonce})});
      awaiting_hello = true;
    }
    for (;;) {
      std::optional<std::string> text = co_await read_text(ws);
      if (!text) break;
      on_text(*text, awaiting_hello, nonce);
    }
  }

  // Holds the connection by shared_ptr for as long as the coroutine lives. The script is already
  // chosen, so a hang can begin before a single byte is read.
  static awaitable<void> run(std::shared_ptr<Conn> self, tcp::socket sock) {
    auto& st = self->st;
    // Both hangs look alike from here: TCP connects and a TLS handshake gets no reply. The socket
    // goes into the plain stream even on a TLS server, so socket() can still reach it. The record
    // is not marked closed on this path.
    if (self->script.hang == SignalHang::tcp || self->script.hang == SignalHang::tls) {
      // Kept open, never read.
      self->plain = std::make_unique<PlainWs>(beast::tcp_stream(std::move(sock)));
      boost::system::error_code ec;
      asio::steady_timer forever(st.ioc, std::chrono::hours(1));
      co_await forever.async_wait(asio::redirect_error(use_awaitable, ec));
      co_return;
    }
    beast::flat_buffer buf;
    if (st.secure) {
      self->secure = std::make_unique<TlsWs>(beast::tcp_stream(std::move(sock)), *st.tls);
      boost::system::error_code ec;
      co_await self->secure->next_layer().async_handshake(ssl::stream_base::server,
                                                         asio::redirect_error(use_awaitable, ec));
      if (!ec) co_await self->session(*self->secure, buf);
    } else {
      self->plain = std::make_unique<PlainWs>(beast::tcp_stream(std::move(sock)));
      co_await self->session(*self->plain, buf);
    }
    // Set before closed is recorded, so whatever is enqueued from then on is dropped.
    self->ended = true;
    st.record(self->index, [&](SignalConnection& r) { r.closed = true; });
  }
};

namespace {

// One loop runs per listening address. Accepting goes on while earlier connections are served,
// since each gets a coroutine of its own.
awaitable<void> accept_loop(FakeSignal::State& st, tcp::acceptor& acc) {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket sock = co_await acc.async_accept(asio::redirect_error(use_awaitable, ec));
    if (ec) {
      // A closed acceptor ends the loop; after other errors it accepts again.
      if (ec == asio::error::operation_aborted || !acc.is_open()) co_return;
      continue;
    }
    SignalScript script;
    size_t index = 0;
    {
      std::lock_guard lk(st.mu);
      // Scripts are used once each, in the order connections are accepted; after that the fallback
      // is copied every time.
      if (!st.scripts.empty()) {
        script = std::move(st.scripts.front());
        st.scripts.pop_front();
      } else {
        script = st.fallback;
      }
      index = st.records.size();
      SignalConnection rec;
      boost::system::error_code e2;
      auto local = sock.local_endpoint(e2);
      // Shows which listening address the client reached; it stays empty if the socket can't tell.
      if (!e2) rec.local = local.address().to_string();
      st.records.push_back(std::move(rec));
    }
    st.cv.notify_all();
    auto conn = std::make_shared<Conn>(st, index, std::move(script));
    // There is no co_await between adding the record and this line, so another accept loop can't
    // slip in and the two lists stay aligned.
    st.conns.push_back(conn);
    asio::co_spawn(st.ioc, Conn::run(conn, std::move(sock)), asio::detached);
  }
}

// Runs f on the io thread. A test may know an index before its Conn exists, but the posted call
// runs after the accept loop's current step, which adds it. An index that is out of range is
// ignored.
template <class F>
void on_conn(FakeSignal::State& st, size_t index, F f) {
  asio::post(st.ioc, [&st, index, f = std::move(f)]() mutable {
    if (index < st.conns.size()) f(*st.conns[index]);
  });
}

}  // namespace

FakeSignal::FakeSignal(FakeSignalOptions options) : state_(std::make_shared<State>()) {
  auto& st = *state_;
  // No lock yet: the io thread starts at the end of the constructor.
  st.fallback = options.script;
  if (options.cert) {
    st.secure = true;
    st.tls = std::make_unique<ssl::context>(ssl::context::tls_server);
    st.tls->use_certificate_chain(asio::buffer(options.cert->cert_pem));
    st.tls->use_private_key(asio::buffer(options.cert->key_pem), ssl::context::pem);
  }
  uint16_t port = options.port;
  for (const auto& ip : options.listen) {
    auto addr = asio::ip::make_address(ip);
    auto acc = std::make_unique<tcp::acceptor>(st.ioc);
    tcp::endpoint ep(addr, port);
    acc->open(ep.protocol());
    acc->set_option(tcp::acceptor::reuse_address(true));
    if (addr.is_v6()) acc->set_option(asio::ip::v6_only(true));
    acc->bind(ep);
    acc->listen();
    if (port == 0) port = acc->local_endpoint().port();
    st.acceptors.push_back(std::move(acc));
  }
  st.port = port;
  for (auto& acc : st.acceptors) asio::co_spawn(st.ioc, accept_loop(st, *acc), asio::detached);
  // The thread holds the state by shared_ptr, and the guard keeps run() going when there is
  // nothing to do, until stop() is called.
  st.thread = std::thread([s = state_] {
    auto guard = asio::make_work_guard(s->ioc);
    s->ioc.run();
  });
}

// The thread is joined first; after that the lists can be cleared without a lock.
FakeSignal::~FakeSignal() {
  state_->ioc.stop();
  if (state_->thread.joinable()) state_->thread.join();
  state_->conns.clear();
  state_->acceptors.clear();
}

uint16_t FakeSignal::port() const { return state_->port; }

std::string FakeSignal::url(const std::string& host, const std::string& path) const {
  const bool v6 = host.find(':') != std::string::npos;
  return std::string(state_->secure ? "wss://" : "ws://") + (v6 ? "[" + host + "]" : host) + ":" +
         std::to_string(state_->port) + path;
}

void FakeSignal::push_script(SignalScript script) {
  std::lock_guard lk(state_->mu);
  state_->scripts.push_back(std::move(script));
}

void FakeSignal::set_default(SignalScript script) {
  std::lock_guard lk(state_->mu);
  state_->fallback = std::move(script);
}

size_t FakeSignal::connections() const {
  std::lock_guard lk(state_->mu);
  return state_->records.size();
}

// Returns a copy, which later events don't change. Throws out_of_range for a connection not yet
// accepted.
SignalConnection FakeSignal::connection(size_t index) const {
  std::lock_guard lk(state_->mu);
  if (index >= state_->records.size()) throw std::out_of_range("no such connection");
  return state_->records[index];
}

// Leaves out texts that didn't parse, so positions here can differ from those in texts.
std::vector<mavu_proto::ClientMsg> FakeSignal::messages(size_t index) const {
  std::vector<mavu_proto::ClientMsg> out;
  for (auto& m : connection(index).messages)
    if (m) out.push_back(*m);
  return out;
}

// The predicate sees the records under mu, so it must use its argument and not call methods that
// lock mu, such as connections().
bool FakeSignal::wait(const std::function<bool(const std::vector<SignalConnection>&)>& done,
                      std::chrono::milliseconds limit) const {
  std::unique_lock lk(state_->mu);
  return state_->cv.wait_for(lk, limit, [&] { return done(state_->records); });
}

bool FakeSignal::wait_connections(size_t n, std::chrono::milliseconds limit) const {
  return wait([n](const auto& r) { return r.size() >= n; }, limit);
}

// Searches from the newest: if 0 has closed, 1 is signed in and 2 is not, the result is 1.
std::optional<size_t> FakeSignal::signed_in_index() const {
  std::lock_guard lk(state_->mu);
  for (size_t i = state_->records.size(); i-- > 0;)
    if (state_->records[i].signed_in && !state_->records[i].closed) return i;
  return std::nullopt;
}

bool FakeSignal::wait_signed_in(size_t n, std::chrono::milliseconds limit) const {
  return wait(
      [n](const auto& r) {
        // Connections that have closed since still count, so this is the number of sign-ins so
        // far.
        size_t k = 0;
        for (auto& c : r) k += c.signed_in;
        return k >= n;
      },
      limit);
}

void FakeSignal::send(size_t index, const mavu_proto::ServerMsg& msg) {
  send_text(index, mavu_proto::write_server_msg(msg));
}

void FakeSignal::send_text(size_t index, std::string text) {
  on_conn(*state_, index, [text = std::move(text)](Conn& c) mutable { c.enqueue(Item{Item::Kind::text, text}); });
}

// Queued like a text, so messages sent before it go out first.
void FakeSignal::close(size_t index, uint16_t code, std::string reason) {
  on_conn(*state_, index,
          [code, reason = std::move(reason)](Conn& c) { c.enqueue(Item{Item::Kind::close, reason, code}); });
}

void FakeSignal::close_without_payload(size_t index) {
  on_conn(*state_, index, [](Conn& c) { c.enqueue(Item{Item::Kind::close_empty, {}, 1000}); });
}

void FakeSignal::drop(size_t index) {
  on_conn(*state_, index, [](Conn& c) { c.enqueue(Item{Item::Kind::drop, {}, 1000}); });
}

void FakeSignal::release_welcome(size_t index) {
  on_conn(*state_, index, [](Conn& c) { c.release(); });
}

// Applies to pings read from now on; an answer already waiting on its timer still goes out.
void FakeSignal::set_answers(size_t index, bool answer_ping, bool answer_probe) {
  on_conn(*state_, index, [answer_ping, answer_probe](Conn& c) {
    c.script.answer_ping = answer_ping;
    c.script.answer_probe = answer_probe;
  });
}

}  // namespace mavu_testing

// The signalling client's WebSocket on Boost.Beast: plain over a TCP stream
// for "ws", inside OpenSSL for "wss". Every Beast operation of a connection
// runs on the connection's own strand; callers wait for them through the
// runtime kit's one-shots, so a caller that gives up never has to wait for
// Beast to notice (the socket is closed behind it instead).
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>

#include <exception>
#include <variant>

#include "mavu_rt/oneshot.hpp"
#include "ws.hpp"

namespace mavu_net::signal {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using mavu_rt::awaitable;

using Strand = asio::strand<asio::any_io_executor>;
using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<ssl::stream<beast::tcp_stream>>;

// Everything one connection owns. One of `plain` and `secure` is set by ws_open, and the other
// functions choose their stream by testing `secure`. The coroutines and posted handlers hold
// shared references, so it can outlive its WsCore.
struct WsImpl {
  explicit WsImpl(Strand s) : strand(std::move(s)) {}
  Strand strand;
  std::unique_ptr<ssl::context> ctx;  // before the streams that use it
  std::shared_ptr<const http::TlsConfig> tls;
  std::unique_ptr<PlainWs> plain;
  std::unique_ptr<TlsWs> secure;
  bool reading = false;

  // On the strand.
  void shut() {
    // The error code overload keeps a failing close from throwing inside a posted handler; the
    // result is not needed.
    boost::system::error_code ec;
    if (secure)
      beast::get_lowest_layer(*secure).socket().close(ec);
    else if (plain)
      beast::get_lowest_layer(*plain).socket().close(ec);
  }
};

namespace {

// Turns Asio and Beast failures into the library's Error with the same message text. Exceptions of
// other types pass through unchanged.
[[noreturn]] void rethrow_as_error(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const boost::system::system_error& se) {
    throw mavu_base::Error(se.code().message());
  }
}

// Runs `work` on the strand and waits for it through a one-shot.
awaitable<void> on_strand(std::shared_ptr<WsImpl> impl, awaitable<void> work) {
  auto [tx, rx] = mavu_rt::oneshot::channel<std::exception_ptr>();
  auto shared_tx = std::make_shared<decltype(tx)>(std::move(tx));
  // The spawned work belongs to the strand and not to the waiting caller, so it runs on if the
  // caller's coroutine is destroyed. The handler then finds no one to tell, and the outcome of the
  // send is ignored.
  asio::co_spawn(impl->strand, std::move(work), [shared_tx](std::exception_ptr e) {
    if (shared_tx->valid()) (void)shared_tx->send(e);
  });
  // A null pointer means the work finished without an exception.
  std::exception_ptr e = co_await rx.recv();
  if (e) rethrow_as_error(e);
}

// Must run before the WebSocket handshake: the decorator edits the upgrade request, and the
// compression setting decides whether permessage-deflate is offered in it.
template <class Ws>
void configure(Ws& ws) {
  ws.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
    // Nothing but the standard upgrade headers goes out.
    req.erase(beast::http::field::user_agent);
  }));
  websocket::permessage_deflate pmd;
  pmd.client_enable = false;
  pmd.server_enable = false;
  ws.set_option(pmd);
}

// Reads until the stream ends and turns messages, pings, pongs and the ending into WsFrame items.
// `ws` refers into `impl`, so the coroutine keeps its own reference to `impl` for as long as a
// read may be pending.
template <class Ws>
awaitable<void> pump(std::shared_ptr<WsImpl> impl, Ws& ws, mavu_rt::mpsc::UnboundedSender<WsFrame> tx) {
  // Beast calls this from within a read, so pings and pongs are seen only while the loop below is
  // reading. Close frames are left out here because they come back as error::closed from the read.
  ws.control_callback([tx](websocket::frame_type kind, beast::string_view payload) mutable {
    if (kind == websocket::frame_type::ping)
      (void)tx.send(WsFrame{WsFrame::Kind::ping, std::string(payload), std::nullopt});
    else if (kind == websocket::frame_type::pong)
      (void)tx.send(WsFrame{WsFrame::Kind::pong, std::string(payload), std::nullopt});
  });
  for (;;) {
    // async_read appends to its buffer and completes on a whole message, so a new buffer each
    // round keeps messages apart.
    beast::flat_buffer buf;
    boost::system::error_code ec;
    co_await ws.async_read(buf, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == websocket::error::closed) {
      WsFrame f{WsFrame::Kind::close, {}, std::nullopt};
      const auto& r = ws.reason();
      // A peer may close without giving a code; `f.close` then stays empty. A close with 1000 and
      // "bye" carries both on.
      if (r.code != websocket::close_code::none)
        f.close = CloseFrame{static_cast<uint16_t>(r.code), std::string(r.reason.data(), r.reason.size())};
      (void)tx.send(std::move(f));
      break;
    }
    // A cancelled read only happens once the connection is being torn down
    // (our own close, or Beast failing the stream after the peer went away):
    // the stream has ended.
    if (ec == asio::error::eof || ec == ssl::error::stream_truncated || ec == beast::error::timeout ||
        ec == asio::error::operation_aborted) {
      (void)tx.send(WsFrame{WsFrame::Kind::end, {}, std::nullopt});
      break;
    }
    // The end frame carries the marked message here and an empty payload in the branch above, so
    // the receiver can tell a read error from an ordinary end.
    if (ec) {
      (void)tx.send(WsFrame{WsFrame::Kind::end, std::string(kReadErrorMark) + ec.message(), std::nullopt});
      break;
    }
    const bool text = ws.got_text();
    (void)tx.send(WsFrame{text ? WsFrame::Kind::text : WsFrame::Kind::binary, beast::buffers_to_string(buf.data()),
                          std::nullopt});
  }
  // The callback holds its own copy of the sender; clearing it stops the stream from keeping the
  // queue's sending side alive after the loop.
  ws.control_callback();
  (void)impl;
}

}  // namespace

// The socket may only be touched on the strand, so closing is posted, and the captured reference
// keeps WsImpl alive until it runs. The close also aborts a pending read, which lets pump finish
// and release its reference.
WsCore::~WsCore() {
  auto impl = impl_;
  asio::post(impl->strand, [impl] { impl->shut(); });
}

// Beast allows one write at a time on a stream, and the strand does not queue whole writes, so a
// caller must wait for one call to finish before starting the next.
awaitable<void> WsCore::write_text(std::string text) {
  auto impl = impl_;
  // The lambda captures nothing and takes `impl` and `text` as parameters, because parameters live
  // in the coroutine's frame. The buffer handed to Beast therefore stays valid even if the caller
  // stops waiting.
  auto work = [](std::shared_ptr<WsImpl> impl, std::string text) -> awaitable<void> {
    if (impl->secure) {
      impl->secure->text(true);
      co_await impl->secure->async_write(asio::buffer(text), asio::use_awaitable);
    } else {
      impl->plain->text(true);
      co_await impl->plain->async_write(asio::buffer(text), asio::use_awaitable);
    }
  };
  auto job = on_strand(impl, work(impl, std::move(text)));
  co_await std::move(job);
}

// Sends a close frame with the normal code and waits for the closing handshake to finish; a
// failure reaches the caller as an Error.
awaitable<void> WsCore::close() {
  auto impl = impl_;
  auto work = [](std::shared_ptr<WsImpl> impl) -> awaitable<void> {
    const websocket::close_reason why(websocket::close_code::normal);
    if (impl->secure)
      co_await impl->secure->async_close(why, asio::use_awaitable);
    else
      co_await impl->plain->async_close(why, asio::use_awaitable);
  };
  auto job = on_strand(impl, work(impl));
  co_await std::move(job);
}

mavu_rt::mpsc::Receiver<WsFrame> WsCore::start_reading() {
  auto [tx, rx] = mavu_rt::mpsc::unbounded_channel<WsFrame>();
  auto impl = impl_;
  auto run = [](std::shared_ptr<WsImpl> impl, mavu_rt::mpsc::UnboundedSender<WsFrame> tx) -> awaitable<void> {
    if (impl->secure)
      co_await pump(impl, *impl->secure, std::move(tx));
    else
      co_await pump(impl, *impl->plain, std::move(tx));
  };
  // Detached because nobody waits for the reader: pump reports how the stream ended as a frame in
  // the queue.
  asio::co_spawn(impl->strand, run(impl, std::move(tx)), asio::detached);
  return std::move(rx);
}

awaitable<std::shared_ptr<WsCore>> ws_open(tcp::socket sock, std::string host, std::string authority,
                                           std::string target, std::shared_ptr<const http::TlsConfig> tls) {
  auto ex = co_await asio::this_coro::executor;
  auto impl = std::make_shared<WsImpl>(asio::make_strand(ex));
  // Read before release() takes the descriptor away, since the new socket object must be opened
  // with the descriptor's own address family.
  const bool ipv6 = sock.local_endpoint().protocol() == tcp::v6();
  // The same descriptor is wrapped again so that its operations run on the connection's strand
  // instead of the executor `sock` came with.
  tcp::socket moved(impl->strand, ipv6 ? tcp::v6() : tcp::v4(), sock.release());
  impl->tls = tls;
  if (!tls) {
    impl->plain = std::make_unique<PlainWs>(beast::tcp_stream(std::move(moved)));
    configure(*impl->plain);
  } else {
    auto* native = static_cast<SSL_CTX*>(tls->ssl_ctx());
    // ssl::context frees the SSL_CTX it is given, so it needs a reference of its own; without
    // this, closing one connection would release the one held by the shared TlsConfig.
    SSL_CTX_up_ref(native);
    impl->ctx = std::make_unique<ssl::context>(native);
    impl->secure = std::make_unique<TlsWs>(beast::tcp_stream(std::move(moved)), *impl->ctx);
    // Has to come before the TLS handshake, which uses what is set on this handle.
    http::TlsConfig::prepare(impl->secure->next_layer().native_handle(), host);
    configure(*impl->secure);
  }
  // A caller that gives up (an attempt that lost) closes the socket, which
  // ends the handshake.
  struct Abandon {
    std::shared_ptr<WsImpl> impl;
    bool done = false;
    // Runs when the waiting coroutine is destroyed and also when the handshake throws. The lambda
    // takes its own reference because this object is gone by the time the strand runs it.
    ~Abandon() {
      if (!done) asio::post(impl->strand, [i = impl] { i->shut(); });
    }
  } abandon{impl};
  auto work = [](std::shared_ptr<WsImpl> impl, std::string authority, std::string target) -> awaitable<void> {
    if (impl->secure) {
      co_await impl->secure->next_layer().async_handshake(ssl::stream_base::client, asio::use_awaitable);
      co_await impl->secure->async_handshake(authority, target, asio::use_awaitable);
    } else {
      co_await impl->plain->async_handshake(authority, target, asio::use_awaitable);
    }
  };
  auto job = on_strand(impl, work(impl, std::move(authority), std::move(target)));
  co_await std::move(job);
  // From here on closing the socket is the job of WsCore's destructor.
  abandon.done = true;
  co_return std::make_shared<WsCore>(impl);
}

}  // namespace mavu_net::signal

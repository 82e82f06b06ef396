// UPnP IGD: SSDP search, device description, the SOAP actions of the WAN
// connection services, over a minimal HTTP/1.1 client of our own.
#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>
#include <span>
#include <string_view>

#include "mavu_base/log.hpp"
#include "mavu_rt/time.hpp"
#include "mavu_net/portmap_upnp.hpp"

// Every awaitable whose call builds values of class type is named before it
// is awaited: g++ 12 may destroy temporaries of a co_await expression twice.

namespace mavu_net::portmap {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using mavu_base::Error;
namespace rt = mavu_rt;

constexpr const char* kTarget = "mavu_net::portmap";

// An answer with another status than 200, with the errorCode of its UPnP
// fault, if any, kept apart so that callers judge the code and not the text.
class HttpStatus final : public mavu_base::ErrorPayload {
 public:
  HttpStatus(std::string status, std::string code) : status(std::move(status)), code(std::move(code)) {}
  std::string display() const override { return "HTTP " + status + ": " + code; }
  std::string status;
  std::string code;
};

// Walks the whole chain because context may have been added around the HttpStatus that http()
// throws. The code is compared as text, so "725" matches only that exact spelling.
bool is_fault(const Error& e, std::string_view code) {
  for (const auto& link : e.chain()) {
    auto* answer = dynamic_cast<const HttpStatus*>(link.payload.get());
    if (answer && answer->code == code) return true;
  }
  return false;
}

std::string dotted(const Ip4& ip) {
  return std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) + "." +
         std::to_string(ip[3]);
}

// A dotted quad in full: four decimal parts of 1 to 3 digits, each at most
// 255, without leading zeros.
std::optional<Ip4> dotted_quad(std::string_view s) {
  Ip4 out{};
  std::size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= s.size() || s[i] != '.') return std::nullopt;
      ++i;
    }
    std::size_t start = i;
    unsigned v = 0;
    // Stops after three digits, so a fourth one is left over and fails as a missing dot or as
    // trailing text.
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && i - start < 3) {
      v = v * 10 + static_cast<unsigned>(s[i] - '0');
      ++i;
    }
    std::size_t len = i - start;
    if (len == 0 || v > 255 || (len > 1 && s[start] == '0')) return std::nullopt;
    out[static_cast<std::size_t>(part)] = static_cast<uint8_t>(v);
  }
  if (i != s.size()) return std::nullopt;
  return out;
}

// Five characters at most keep the value below 100000, so the range test catches what is left,
// such as 70000. The end pointer test refuses "80a", where from_chars would stop at 80 without an
// error. Leading zeros and port 0 are accepted.
std::optional<uint16_t> port_number(std::string_view s) {
  if (s.empty() || s.size() > 5) return std::nullopt;
  unsigned v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v > 65535) return std::nullopt;
  return static_cast<uint16_t>(v);
}

std::optional<asio::ip::address_v6> v6_literal(std::string_view s) {
  boost::system::error_code ec;
  auto a = asio::ip::make_address_v6(std::string(s), ec);
  if (ec) return std::nullopt;
  return a;
}

Error address_error(std::string_view host) {
  return Error("invalid socket address syntax: " + std::string(host));
}

// A socket error as our error value.
Error os_error(std::string_view what, const boost::system::error_code& ec) {
  return Error(ec.message()).context(std::string(what));
}

rt::awaitable<void> connect_to(tcp::socket& sock, tcp::endpoint ep) {
  boost::system::error_code ec;
  // redirect_error puts a failure into ec instead of throwing asio's system_error, so that callers
  // get an Error that names the endpoint.
  co_await sock.async_connect(ep, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) throw os_error("connect to " + ep.address().to_string() + ":" + std::to_string(ep.port()), ec);
}

// Reads to the end of the stream; more than kHttpAnswerLimit bytes is an error.
rt::awaitable<std::string> read_all(tcp::socket& sock) {
  std::string out;
  char buf[4096];
  for (;;) {
    boost::system::error_code ec;
    std::size_t n = co_await sock.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
    // The bytes are kept and counted before ec is looked at, so data that arrives together with an
    // error or the end of the stream still falls under the limit.
    out.append(buf, n);
    if (out.size() > kHttpAnswerLimit)
      throw Error("HTTP answer longer than " + std::to_string(kHttpAnswerLimit) + " bytes");
    // The end of the stream is the normal way out; it comes because http_request() asks the server
    // to close the connection.
    if (ec == asio::error::eof) break;
    if (ec) throw os_error("read HTTP answer", ec);
  }
  co_return out;
}

rt::awaitable<std::size_t> recv_one(udp::socket& sock, std::span<char> buf, udp::endpoint& from) {
  std::size_t n = co_await sock.async_receive_from(asio::buffer(buf.data(), buf.size()), from, asio::use_awaitable);
  co_return n;
}

// The device's own address, or a route that names another fails.
void same_device(std::string_view url, const Ip4& device) {
  HttpTarget t = http_target(url);
  if (!t.address.is_v4() || t.address.to_v4().to_bytes() != device)
    throw Error("UPnP: " + std::string(url) + " is not on the answering device " + dotted(device));
}

}  // namespace

// ---------------------------------------------------------------- http

HttpTarget http_target(std::string_view url) {
  if (!url.starts_with("http://")) throw Error("not http: " + std::string(url));
  std::string_view rest = url.substr(7);
  std::size_t slash = rest.find('/');
  HttpTarget t;
  t.host = std::string(rest.substr(0, slash));
  t.path = "/";
  if (slash != std::string_view::npos) t.path += rest.substr(slash + 1);
  // A view into t.host, which must therefore stay unchanged while the address is parsed.
  std::string_view h = t.host;
  // With a port: "a.b.c.d:port" or "[v6]:port"; without: a bare address, port 80.
  if (!h.empty() && h.front() == '[') {
    std::size_t end = h.find("]:");
    if (end == std::string_view::npos) throw address_error(h);
    auto ip = v6_literal(h.substr(1, end - 1));
    auto port = port_number(h.substr(end + 2));
    if (!ip || !port) throw address_error(h);
    t.address = *ip;
    t.port = *port;
    return t;
  }
  std::size_t colon = h.rfind(':');
  // A bare IPv6 address has colons too: "fe80::1" splits into "fe80:" and "1", the first half is
  // no dotted quad, and parsing goes on to the whole-string forms below. That is why a failure
  // here does not throw.
  if (colon != std::string_view::npos) {
    auto ip = dotted_quad(h.substr(0, colon));
    auto port = port_number(h.substr(colon + 1));
    if (ip && port) {
      t.address = asio::ip::address_v4(*ip);
      t.port = *port;
      return t;
    }
  }
  if (auto ip = dotted_quad(h)) {
    t.address = asio::ip::address_v4(*ip);
    t.port = 80;
    return t;
  }
  if (auto ip = v6_literal(h)) {
    t.address = *ip;
    t.port = 80;
    return t;
  }
  throw address_error(h);
}

std::string http_request(std::string_view method, const HttpTarget& target, const Headers& headers,
                         std::string_view body) {
  std::string r;
  r.append(method).append(" ").append(target.path).append(" HTTP/1.1\r\n");
  r.append("Host: ").append(target.host).append("\r\n");
  r.append("Connection: close\r\n");
  // Sent for an empty body as well, as "Content-Length: 0". It counts bytes, so the body must
  // already be in its final encoding.
  r.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  for (const auto& [name, value] : headers) r.append(name).append(": ").append(value).append("\r\n");
  r.append("\r\n");
  r.append(body);
  return r;
}

// Runs one request on a fresh connection: connect, send, read to the end, then split the answer.
// Connecting and reading each have their own time limit. Status 200 returns the body; any other
// status throws an Error that carries an HttpStatus, which is_fault() can find later.
rt::awaitable<std::string> http(std::string url, std::string method, Headers headers, std::string body,
                                UpnpTimings timings) {
  HttpTarget target = http_target(url);
  tcp::socket sock(co_await asio::this_coro::executor);
  tcp::endpoint ep(target.address, target.port);
  try {
    auto connecting = rt::timeout(timings.connect, connect_to(sock, ep));
    co_await std::move(connecting);
  } catch (rt::TimedOut& e) {
    // The exception is caught by reference and rethrown with a plain throw, so the added context
    // stays on it and callers can still catch rt::TimedOut.
    e.context("connect to " + target.host);
    throw;
  }
  std::string request = http_request(method, target, headers, body);
  boost::system::error_code ec;
  // asio::buffer only refers to the bytes, so request has to be a named local that outlives the
  // write.
  co_await asio::async_write(sock, asio::buffer(request), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) throw os_error("send HTTP request", ec);
  std::string raw;
  try {
    auto reading = rt::timeout(timings.read, read_all(sock));
    raw = co_await std::move(reading);
  } catch (rt::TimedOut& e) {
    e.context("read answer of " + url);
    throw;
  }
  HttpAnswer answer = http_answer(raw);
  if (answer.status == "200") co_return std::move(answer.body);
  // A UPnP fault carries its own number in the errorCode element of the body; an answer without
  // one gets an empty code and still throws.
  std::string code = tag_text(answer.body, "errorCode").value_or("");
  throw Error(std::make_shared<const HttpStatus>(std::move(answer.status), std::move(code)));
}

// ---------------------------------------------------------------- soap

std::string soap_envelope(std::string_view service, std::string_view action, std::string_view args) {
  std::string b;
  b.append("<?xml version=\"1.0\"?>");
  b.append(
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">");
  b.append("<s:Body><u:").append(action).append(" xmlns:u=\"").append(service).append("\">");
  b.append(args);
  b.append("</u:").append(action).append("></s:Body></s:Envelope>");
  return b;
}

Headers soap_headers(std::string_view service, std::string_view action) {
  std::string soap_action;
  // The header value includes the double quotes, with service type and action joined by "#", and
  // must name the same pair as the envelope.
  soap_action.append("\"").append(service).append("#").append(action).append("\"");
  return {{"Content-Type", "text/xml; charset=\"utf-8\""}, {"SOAPAction", std::move(soap_action)}};
}

rt::awaitable<std::string> soap(std::string control_url, std::string service, std::string action, std::string args,
                                UpnpTimings timings) {
  std::string body = soap_envelope(service, action, args);
  // http() takes its arguments by value, so its coroutine frame owns the strings moved in here.
  // soap_headers() copies from service and action, which are not moved.
  auto posting = http(std::move(control_url), "POST", soap_headers(service, action), std::move(body), timings);
  co_return co_await std::move(posting);
}

// ---------------------------------------------------------------- ssdp

rt::awaitable<SsdpAnswer> ssdp_search(Ip4 local, UpnpTimings timings) {
  udp::socket sock(co_await asio::this_coro::executor);
  boost::system::error_code ec;
  sock.open(udp::v4(), ec);
  if (ec) throw os_error("SSDP socket", ec);
  // Port 0 lets the system pick a free port; devices answer the search by unicast to the port it
  // came from.
  sock.bind(udp::endpoint(asio::ip::address_v4(local), 0), ec);
  if (ec) throw os_error("bind SSDP socket to " + dotted(local), ec);
  // Bound to the local address, the socket's multicast leaves by that
  // address's interface without IP_MULTICAST_IF.
  sock.set_option(asio::ip::multicast::hops(2), ec);
  const udp::endpoint group(asio::ip::make_address_v4("239.255.255.250"), 1900);
  const std::string datagram = ssdp_search_datagram();
  std::vector<char> buf(2048);
  // The listening windows run on the runtime's clock, as the receive time limits do.
  const auto clock = rt::current_clock();
  for (unsigned attempt = 0; attempt < timings.search_sends; ++attempt) {
    // The deadline is fixed once for each attempt, and the time left is worked out again before
    // each receive. Unrelated datagrams thus use up the window and cannot prolong it.
    auto deadline = clock->now() + timings.search_wait;
    sock.send_to(asio::buffer(datagram), group, 0, ec);
    // A failed send is only logged: the window still runs, which spaces the attempts, and an
    // answer to an earlier send can still arrive in it.
    if (ec) MAVU_DEBUG(kTarget, "SSDP search not sent", {{"local", dotted(local)}, {"error", ec.message()}});
    for (;;) {
      auto left = deadline - clock->now();
      if (left <= std::chrono::steady_clock::duration::zero()) break;
      udp::endpoint from;
      std::size_t n = 0;
      try {
        auto receiving = rt::timeout(clock, left, recv_one(sock, buf, from));
        n = co_await std::move(receiving);
      } catch (const rt::TimedOut&) {
        // Leaves the listening loop only; the outer loop then sends again if attempts remain.
        break;
      } catch (const boost::system::system_error&) {
        break;  // a receive error ends this attempt
      }
      // to_v4() below throws for an address that is not IPv4, so the family is tested first.
      if (!from.address().is_v4()) continue;
      // The gateway is the sender of the datagram, not the host in the location; upnp_map()
      // compares the two. A datagram without a location is passed over and listening goes on.
      if (auto location = ssdp_location(std::string_view(buf.data(), n)))
        co_return SsdpAnswer{from.address().to_v4().to_bytes(), std::move(*location)};
    }
  }
  throw Error("UPnP: no gateway answered on " + dotted(local));
}

// ---------------------------------------------------------------- the mapping

std::string add_port_mapping_args(uint16_t external_port, uint16_t internal_port, const Ip4& local,
                                  std::chrono::seconds lease) {
  return "<NewRemoteHost></NewRemoteHost><NewExternalPort>" + std::to_string(external_port) +
         "</NewExternalPort><NewProtocol>UDP</NewProtocol><NewInternalPort>" + std::to_string(internal_port) +
         "</NewInternalPort><NewInternalClient>" + dotted(local) +
         "</NewInternalClient><NewEnabled>1</NewEnabled><NewPortMappingDescription>Mavu "
         "Remote</NewPortMappingDescription><NewLeaseDuration>" +
         std::to_string(lease.count()) + "</NewLeaseDuration>";
}

std::string delete_port_mapping_args(uint16_t external_port) {
  return "<NewRemoteHost></NewRemoteHost><NewExternalPort>" + std::to_string(external_port) +
         "</NewExternalPort><NewProtocol>UDP</NewProtocol>";
}

// Returns the lease the router accepted, which may differ from the one asked for: 3600 comes back
// as 3600, or as 0 when the mapping had to be permanent. Failures other than fault 725 reach the
// caller unchanged.
rt::awaitable<std::chrono::seconds> upnp_add(std::string control_url, std::string service, Ip4 local,
                                             uint16_t internal_port, uint16_t external_port,
                                             std::chrono::seconds lease, UpnpTimings timings) {
  try {
    auto adding = soap(control_url, service, "AddPortMapping",
                       add_port_mapping_args(external_port, internal_port, local, lease), timings);
    co_await std::move(adding);
    co_return lease;
  } catch (const Error& e) {
    // Fault 725: the router accepts permanent leases only.
    if (!is_fault(e, "725")) throw;
  }
  // The second try stands after the handler because C++ does not allow co_await inside a catch
  // block. A failure here is final.
  auto permanent = soap(control_url, service, "AddPortMapping",
                        add_port_mapping_args(external_port, internal_port, local, std::chrono::seconds(0)), timings);
  co_await std::move(permanent);
  co_return std::chrono::seconds(0);
}

// Goes from search to description to control URL, asks for the external address, and adds the
// mapping last. A failure in any earlier step therefore leaves nothing on the router to remove.
rt::awaitable<Mapping> upnp_map(Ip4 local, uint16_t port, std::chrono::seconds lease, UpnpTimings timings) {
  auto searching = ssdp_search(local, timings);
  SsdpAnswer found = co_await std::move(searching);
  // Checked before the fetch, so that an SSDP answer cannot send the request to another host.
  same_device(found.location, found.gateway);
  auto fetching = http(found.location, "GET", {}, "", timings);
  std::string description = co_await std::move(fetching);
  std::optional<UpnpControl> control = pick_service(description);
  if (!control) throw Error("UPnP: no WAN connection service");
  // The description may give a relative URL, and same_device() needs a full one. The control URL
  // is checked again because a full one in the description can name another host.
  control->control_url = absolute_control_url(found.location, control->control_url);
  same_device(control->control_url, found.gateway);
  auto asking = soap(control->control_url, control->service, "GetExternalIPAddress", "", timings);
  std::string answer = co_await std::move(asking);
  std::optional<std::string> text = tag_text(answer, "NewExternalIPAddress");
  if (!text) throw Error("no external address");
  // 15 characters is the length of the longest dotted quad, three digits in each of four parts and
  // three dots.
  std::optional<Ip4> external = text->size() <= 15 ? dotted_quad(*text) : std::nullopt;
  if (!external) throw Error("invalid IPv4 address syntax: " + *text);
  // The same port number is asked for on both sides, which is why m.external below uses port too.
  auto adding = upnp_add(control->control_url, control->service, local, port, port, lease, timings);
  std::chrono::seconds granted = co_await std::move(adding);
  Mapping m;
  m.proto = Proto::Upnp;
  m.gateway = found.gateway;
  m.server = Endpoint4{found.gateway, kServerPort};
  m.internal = Endpoint4{local, port};
  m.external = Endpoint4{*external, port};
  // The lease granted, not the one asked for; 0 means the mapping is permanent.
  m.lease = granted;
  m.nonce = Nonce{};
  // Moved last, after every use of control above. upnp_delete() needs this URL and service to
  // remove the mapping.
  m.upnp = std::move(control);
  co_return m;
}

// Removes the mapping by its external port and protocol, the key the router holds it under. A
// mapping made by another protocol has no control data and is refused before any traffic.
rt::awaitable<void> upnp_delete(Mapping mapping, UpnpTimings timings) {
  if (!mapping.upnp) throw Error("no control URL");
  auto deleting = soap(mapping.upnp->control_url, mapping.upnp->service, "DeletePortMapping",
                       delete_port_mapping_args(mapping.external.port), timings);
  co_await std::move(deleting);
}

}  // namespace mavu_net::portmap

// The agent on libcurl. Each request borrows an easy handle from the agent's
// idle list (its connection cache is the pool) and gives it back afterwards;
// the list sits behind a short-held mutex, so an agent serves several threads.
// Easy handles are never shared between threads at once: libcurl's shared
// connection cache is not safe across concurrent threads.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "http/relay.hpp"
#include "mavu_base/log.hpp"
#include "mavu_net/http.hpp"

namespace mavu_net::http {

namespace {

constexpr std::size_t kMaxIdleHandles = 8;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string bare(std::string_view s) {
  while (!s.empty() && s.front() == '[') s.remove_prefix(1);
  while (!s.empty() && s.back() == ']') s.remove_suffix(1);
  return std::string(s);
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return std::string(s);
}

struct Slist {
  curl_slist* list = nullptr;
  ~Slist() { curl_slist_free_all(list); }
  void add(const std::string& s) {
    curl_slist* n = curl_slist_append(list, s.c_str());
    if (n == nullptr) throw mavu_base::Error("out of memory");
    list = n;
  }
};

// What one request's callbacks see.
struct Transfer {
  const Agent::State* state = nullptr;
  const Sink* sink = nullptr;
  const StatusSink* status_sink = nullptr;
  CURL* handle = nullptr;
  Response* response = nullptr;
  bool sink_refused = false;
  bool tls_refused = false;  // our own TLS configuration failed
  // Raced path.
  bool raced = false;
  bool https = false;
  std::string host;
  uint16_t port = 0;
  std::chrono::milliseconds limit{0};  // what is left of the raced limit for this try
  std::vector<std::string> avoid;      // route ends where TLS failed
  std::optional<HttpError> race_error;
  bool avoided_winner = false;  // the race still chose a route to avoid
  // This try's winner, from its handing to curl.
  bool handed = false;
  std::string winner_end;
  mavu_base::Clock::Instant handed_at{};
  bool stalled = false;
  // curl is about to send the request: from here on nothing is tried again.
  bool ready = false;
  bool got_response = false;

  void new_try() {
    race_error.reset();
    avoided_winner = handed = stalled = ready = got_response = tls_refused = false;
    winner_end.clear();
  }
};

}  // namespace

struct Agent::State {
  Config config;
  Routes routes;
  std::shared_ptr<const TlsConfig> tls;
  mutable std::atomic<uint64_t> raced_connects{0};

  std::mutex mu;
  std::vector<CURL*> idle;  // most recently used last

  ~State() {
    for (CURL* h : idle) curl_easy_cleanup(h);
  }

  CURL* take() {
    {
      std::lock_guard lock(mu);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        curl_easy_reset(h);
        return h;
      }
    }
    CURL* h = curl_easy_init();
    if (h == nullptr) throw HttpError(HttpError::Kind::Io, "cannot make a curl handle");
    return h;
  }

  void give_back(CURL* h) {
    std::unique_lock lock(mu);
    if (idle.size() < kMaxIdleHandles) {
      idle.push_back(h);
      return;
    }
    lock.unlock();
    curl_easy_cleanup(h);
  }
};

const char* kind_name(HttpError::Kind kind) {
  switch (kind) {
    case HttpError::Kind::TimedOut:
      return "timed out";
    case HttpError::Kind::HostNotFound:
      return "host not found";
    case HttpError::Kind::Io:
      return "io";
    case HttpError::Kind::BadRequest:
      return "bad request";
  }
  return "?";
}

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

std::chrono::milliseconds raced_connect_limit(std::optional<std::chrono::milliseconds> client) {
  using namespace std::chrono_literals;
  if (!client) return 30s;
  return std::max<std::chrono::milliseconds>(*client, 8s);
}

std::optional<UrlParts> parse_url(std::string_view url) {
  if (url.find("://") == std::string_view::npos) return std::nullopt;
  global_init();
  CURLU* u = curl_url();
  if (u == nullptr) return std::nullopt;
  std::optional<UrlParts> out;
  std::string text(url);
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    UrlParts parts;
    char* s = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &s, 0) == CURLUE_OK) {
      parts.scheme = lower(s);
      curl_free(s);
    }
    s = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &s, 0) == CURLUE_OK) {
      parts.host = lower(bare(s));
      curl_free(s);
    }
    s = nullptr;
    if (curl_url_get(u, CURLUPART_PORT, &s, 0) == CURLUE_OK) {
      parts.port = static_cast<uint16_t>(std::stoul(s));
      curl_free(s);
    }
    out = std::move(parts);
  }
  curl_url_cleanup(u);
  return out;
}

Path choose_path(const Config& config, std::string_view url, const Routes& routes) {
  // The client's own proxy handling applies to a configured proxy.
  if (config.proxy) return Path::Ordinary;
  auto parts = parse_url(url);
  if (!parts || (parts->scheme != "http" && parts->scheme != "https")) return Path::Ordinary;
  if (parts->host.empty()) return Path::Ordinary;
  if (routes.raced && routes.raced(parts->host)) return Path::Raced;
  return Path::Ordinary;
}

namespace {

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  if (t->status_sink != nullptr) {
    long status = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
    if (!(*t->status_sink)(static_cast<int>(status), std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data), len))) {
      t->sink_refused = true;
      return 0;
    }
    return len;
  }
  if (t->sink != nullptr) {
    if (!(*t->sink)(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data), len))) {
      t->sink_refused = true;
      return 0;
    }
    return len;
  }
  t->response->body.append(data, len);
  return len;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  std::string_view line(data, len);
  t->got_response = true;
  if (line.starts_with("HTTP/")) {
    // A new response begins (after 100 Continue, say): keep only the last.
    t->response->headers.clear();
  } else if (auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
    t->response->headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return len;
}

// Called when curl needs a new connection. The raced-path marker (the host
// pinned to 0.0.0.0) means: race the routes and hand over the winner, through
// the loopback relay (see relay.hpp).
curl_socket_t on_open_socket(void* user, curlsocktype purpose, curl_sockaddr* addr) {
  auto* t = static_cast<Transfer*>(user);
  // On a raced transfer every connection curl opens is to the URL's host
  // (there is no proxy): a name pinned to the marker, or an IP literal.
  bool marker = t->raced && purpose == CURLSOCKTYPE_IPCXN;
  if (!marker) return ::socket(addr->family, addr->socktype, addr->protocol);
  try {
    bool v4only = t->state->config.ip_family == IpFamily::Ipv4Only;
    int fd = t->state->routes.connect(t->host, t->port, v4only, t->limit, t->avoid);
    std::string end = route_end(fd);
    if (std::find(t->avoid.begin(), t->avoid.end(), end) != t->avoid.end()) {
      // Routes that ignore `avoid` must not get the same failure twice.
      ::close(fd);
      t->avoided_winner = true;
      return CURL_SOCKET_BAD;
    }
    t->state->raced_connects.fetch_add(1, std::memory_order_relaxed);
    detail::RelayEnds ends = detail::start_relay(fd, t->limit);
    t->handed = true;
    t->winner_end = std::move(end);
    t->handed_at = t->state->config.clock->now();
    std::memcpy(&addr->addr, &ends.connect_to, ends.connect_to_len);
    addr->addrlen = ends.connect_to_len;
    return ends.curl_fd;
  } catch (const RaceTimedOut& e) {
    t->race_error.emplace(HttpError::Kind::TimedOut, e.to_string());
  } catch (const mavu_base::Error& e) {
    t->race_error.emplace(HttpError::Kind::Io, e.to_string());
  } catch (const std::exception& e) {
    t->race_error.emplace(HttpError::Kind::Io, e.what());
  }
  return CURL_SOCKET_BAD;
}

CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void* user) {
  auto* t = static_cast<Transfer*>(user);
  try {
    t->state->tls->apply(ssl_ctx);
    return CURLE_OK;
  } catch (const std::exception& e) {
    MAVU_WARN("mavu_net::http", "tls configuration refused", {{"error", std::string(e.what())}});
    t->tls_refused = true;
    return CURLE_SSL_CERTPROBLEM;
  }
}

int on_prereq(void* user, char*, char*, int, int) {
  static_cast<Transfer*>(user)->ready = true;
  return CURL_PREREQFUNC_OK;
}

// Called often during a transfer and about once a second while nothing
// moves: the raced winner's handshake bound is checked here.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->handed || t->ready) return 0;
  if (t->state->config.clock->now() - t->handed_at < raced_handshake_limit) return 0;
  t->stalled = true;
  return 1;
}

// A failed try goes to another route only when the request cannot have left:
// a raced winner was handed to curl in this try and curl never got ready to
// send on it. Failures of the race, of our TLS configuration, of the body's
// receiver or of curl's own time limits are final.
bool tls_failed_on_winner(CURLcode code, const Transfer& t) {
  if (!t.raced || !t.https || !t.handed || t.ready || t.got_response || t.race_error || t.tls_refused || t.sink_refused)
    return false;
  if (code == CURLE_ABORTED_BY_CALLBACK) return t.stalled;
  return code != CURLE_OPERATION_TIMEDOUT && code != CURLE_WRITE_ERROR;
}

long to_ms(std::chrono::milliseconds d) { return static_cast<long>(std::max<int64_t>(d.count(), 1)); }

HttpError map_error(CURLcode code, const char* errbuf, Transfer& t) {
  if (t.race_error) return std::move(*t.race_error);
  if (t.stalled) return HttpError(HttpError::Kind::TimedOut, t.winner_end + ": TLS handshake stalled");
  std::string text = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(code));
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpError(HttpError::Kind::TimedOut, text);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return HttpError(HttpError::Kind::HostNotFound, text);
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return HttpError(HttpError::Kind::BadRequest, text);
    case CURLE_WRITE_ERROR:
      if (t.sink_refused) return HttpError(HttpError::Kind::Io, "the body's receiver stopped the transfer");
      return HttpError(HttpError::Kind::Io, text);
    default:
      return HttpError(HttpError::Kind::Io, text);
  }
}

#define MAVU_SET(h, opt, val)                                                                    \
  do {                                                                                           \
    if (curl_easy_setopt(h, opt, val) != CURLE_OK) throw mavu_base::Error("curl refused " #opt); \
  } while (0)

}  // namespace

const Config& Agent::config() const { return state_->config; }
uint64_t Agent::raced_connects() const { return state_->raced_connects.load(std::memory_order_relaxed); }

Response Agent::request(const Request& request) const { return this->request(request, Sink{}); }

Response Agent::request_with_status(const Request& req, const StatusSink& sink) const {
  return run(req, nullptr, sink ? &sink : nullptr);
}

Response Agent::request(const Request& req, const Sink& sink) const { return run(req, sink ? &sink : nullptr, nullptr); }

Response Agent::run(const Request& req, const Sink* sink, const StatusSink* status_sink) const {
  const State& st = *state_;
  const Config& cfg = st.config;
  Response response;
  Transfer t;
  t.state = &st;
  t.sink = sink;
  t.status_sink = status_sink;
  t.response = &response;

  auto parts = parse_url(req.url);
  if (!parts) throw HttpError(HttpError::Kind::BadRequest, "bad url: " + req.url);
  if (parts->scheme != "http" && parts->scheme != "https")
    throw HttpError(HttpError::Kind::BadRequest, "unsupported scheme: " + parts->scheme);
  if (parts->host.empty()) throw HttpError(HttpError::Kind::HostNotFound, "no host in " + req.url);
  uint16_t port = parts->port.value_or(parts->scheme == "https" ? 443 : 80);
  t.raced = choose_path(cfg, req.url, st.routes) == Path::Raced;

  CURL* h = state_->take();
  t.handle = h;
  struct Back {
    State& st;
    CURL* h;
    ~Back() { st.give_back(h); }
  } back{*state_, h};

  char errbuf[CURL_ERROR_SIZE] = {0};
  Slist headers;
  Slist resolve;
  MAVU_SET(h, CURLOPT_ERRORBUFFER, errbuf);
  MAVU_SET(h, CURLOPT_NOSIGNAL, 1L);
  MAVU_SET(h, CURLOPT_URL, req.url.c_str());
  MAVU_SET(h, CURLOPT_PROTOCOLS_STR, "http,https");
  MAVU_SET(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  MAVU_SET(h, CURLOPT_SSL_ENABLE_ALPN, 0L);
  MAVU_SET(h, CURLOPT_SSL_VERIFYPEER, 1L);
  MAVU_SET(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // Trust comes from tls_config alone: no bundle file, no directory.
  MAVU_SET(h, CURLOPT_CAINFO, static_cast<char*>(nullptr));
  MAVU_SET(h, CURLOPT_CAPATH, static_cast<char*>(nullptr));
  MAVU_SET(h, CURLOPT_SSL_CTX_FUNCTION, on_ssl_ctx);
  MAVU_SET(h, CURLOPT_SSL_CTX_DATA, &t);
  // Always explicit, so the environment's proxy variables never choose the path.
  MAVU_SET(h, CURLOPT_PROXY, cfg.proxy ? cfg.proxy->c_str() : "");
  MAVU_SET(h, CURLOPT_NOPROXY, "");
  MAVU_SET(h, CURLOPT_USERAGENT, cfg.user_agent.c_str());
  MAVU_SET(h, CURLOPT_IPRESOLVE, cfg.ip_family == IpFamily::Ipv4Only ? CURL_IPRESOLVE_V4 : CURL_IPRESOLVE_WHATEVER);
  MAVU_SET(h, CURLOPT_BUFFERSIZE,
           static_cast<long>(std::clamp<std::size_t>(cfg.input_buffer_size, 1024, CURL_MAX_READ_SIZE)));
  MAVU_SET(h, CURLOPT_UPLOAD_BUFFERSIZE,
           static_cast<long>(std::clamp<std::size_t>(cfg.output_buffer_size, 16 * 1024, 2 * 1024 * 1024)));
  if (cfg.idle_timeout) {
    MAVU_SET(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    MAVU_SET(
        h, CURLOPT_LOW_SPEED_TIME,
        static_cast<long>(std::max<int64_t>(1, std::chrono::ceil<std::chrono::seconds>(*cfg.idle_timeout).count())));
  }
  MAVU_SET(h, CURLOPT_WRITEFUNCTION, on_body);
  MAVU_SET(h, CURLOPT_WRITEDATA, &t);
  MAVU_SET(h, CURLOPT_HEADERFUNCTION, on_header);
  MAVU_SET(h, CURLOPT_HEADERDATA, &t);

  // The pin is per host and port; a handle from the idle list may carry the
  // last request's pin, so every request states its own. IPv6 literals are
  // never resolved (and curl cannot pin them).
  bool v6_literal = parts->host.find(':') != std::string::npos;
  std::string key = parts->host + ":" + std::to_string(port);
  if (!v6_literal) resolve.add("-" + key);
  const std::chrono::milliseconds raced_limit = raced_connect_limit(cfg.connect_timeout);
  if (t.raced) {
    t.host = parts->host;
    t.port = port;
    t.https = parts->scheme == "https";
    if (!v6_literal) resolve.add(key + ":0.0.0.0");
    MAVU_SET(h, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
    MAVU_SET(h, CURLOPT_OPENSOCKETDATA, &t);
    MAVU_SET(h, CURLOPT_PREREQFUNCTION, on_prereq);
    MAVU_SET(h, CURLOPT_PREREQDATA, &t);
    MAVU_SET(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    MAVU_SET(h, CURLOPT_XFERINFODATA, &t);
    MAVU_SET(h, CURLOPT_NOPROGRESS, 0L);
  } else if (cfg.connect_timeout) {
    MAVU_SET(h, CURLOPT_CONNECTTIMEOUT_MS, to_ms(*cfg.connect_timeout));
  }
  MAVU_SET(h, CURLOPT_RESOLVE, resolve.list);

  bool has_type = false;
  for (const auto& [k, v] : req.headers) {
    if (iequals(k, "content-type")) has_type = true;
    headers.add(v.empty() ? k + ";" : k + ": " + v);
  }
  std::string method = req.method;
  for (auto& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  bool send_body = !req.body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
  if (method == "HEAD") {
    MAVU_SET(h, CURLOPT_NOBODY, 1L);
  } else if (method == "GET" && !send_body) {
    MAVU_SET(h, CURLOPT_HTTPGET, 1L);
  } else {
    MAVU_SET(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (send_body) {
    MAVU_SET(h, CURLOPT_POSTFIELDS, req.body.data());
    MAVU_SET(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    // curl would add a form type and a 100-continue wait; neither is ours.
    if (!has_type) headers.add("Content-Type:");
    headers.add("Expect:");
  }
  MAVU_SET(h, CURLOPT_HTTPHEADER, headers.list);

  // Every try shares the overall time-out and, on the raced path, the raced
  // limit (the race and the TLS handshake after it).
  const auto start = cfg.clock->now();
  auto left_of = [&](std::chrono::milliseconds limit) {
    auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(cfg.clock->now() - start);
    return std::max(limit - spent, std::chrono::milliseconds(1));
  };
  std::optional<HttpError> tls_failure;  // the last one, on a raced winner
  for (;;) {
    t.new_try();
    errbuf[0] = '\0';
    if (cfg.timeout) MAVU_SET(h, CURLOPT_TIMEOUT_MS, to_ms(left_of(*cfg.timeout)));
    if (t.raced) {
      t.limit = left_of(raced_limit);
      MAVU_SET(h, CURLOPT_CONNECTTIMEOUT_MS, to_ms(t.limit));
    }
    CURLcode rc = curl_easy_perform(h);
    if (rc == CURLE_OK) break;
    if (tls_failed_on_winner(rc, t)) {
      tls_failure = map_error(rc, errbuf, t);
      MAVU_WARN("mavu_net::http", "TLS failed on the raced route, racing the others",
                {{"host", t.host}, {"route", t.winner_end}, {"error", tls_failure->to_string()}});
      t.avoid.push_back(t.winner_end);
      continue;
    }
    // No route left but those where TLS failed: the last of those failures
    // says most. A race that ran out of time stays a time-out.
    if (tls_failure && (t.avoided_winner || (t.race_error && t.race_error->kind() != HttpError::Kind::TimedOut)))
      throw std::move(*tls_failure);
    throw map_error(rc, errbuf, t);
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<int>(status);
  return response;
}

Agent agent(Config config) { return agent(std::move(config), Routes::system(), tls_config()); }

Agent agent(Config config, Routes routes, std::shared_ptr<const TlsConfig> tls) {
  if (config.input_buffer_size == 0 || config.output_buffer_size == 0)
    throw mavu_base::Error("http buffer sizes must be above zero");
  if (!tls) throw mavu_base::Error("no tls configuration");
  if (!config.clock) config.clock = mavu_base::Clock::system();
  global_init();
  auto st = std::make_shared<Agent::State>();
  st->config = std::move(config);
  st->routes = std::move(routes);
  st->tls = std::move(tls);
  return Agent(std::move(st));
}

}  // namespace mavu_net::http

// The HTTPS client against the fake HTTPS service on loopback, with a test
// certificate authority trusted through the test-build hook.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "mavu_base/clock.hpp"
#include "mavu_net/http.hpp"
#include "mavu_testing/eventually.hpp"
#include "mavu_testing/ports.hpp"
#include "mavu_testing/https_server.hpp"
#include "mavu_testing/netns.hpp"
#include "mavu_testing/test_ca.hpp"

namespace http = mavu_net::http;
using namespace std::chrono_literals;
using mavu_testing::BrokenTls;
using mavu_testing::BrokenTlsServer;
using mavu_testing::HttpsServer;
using mavu_testing::ScriptedResponse;
using mavu_testing::TestCa;

namespace {

// Routes that must not be used: the ordinary path starts no attempt.
struct CountingRoutes {
  // The counters are atomic because SharedByThreads sends requests from four threads through one
  // agent, and each of them may ask these routes at the same time.
  std::atomic<int> raced_asked{0};
  std::atomic<int> connects{0};
  // Both callbacks capture this, so the struct has to outlive any agent built from its routes. In
  // the fixture it is a member, while the agents are locals of the test body.
  http::Routes routes() {
    http::Routes r;
    r.raced = [this](const std::string&) {
      ++raced_asked;
      return false;
    };
    // The return type is spelled out because the body only throws. Without it the lambda would
    // return void and would not fit a callback that yields a descriptor.
    r.connect = [this](const std::string& host, uint16_t, bool, std::chrono::milliseconds,
                       const std::vector<std::string>&) -> int {
      ++connects;
      throw mavu_base::Error(host + ": unexpected raced connect");
    };
    return r;
  }
};

// Runs f and gives the kind of the HttpError it throws. Any other exception passes through to the
// caller. If nothing is thrown, ADD_FAILURE marks the test as failed and execution goes on, so the
// BadRequest returned afterwards only fills the return value and cannot make a test pass that
// expects that kind.
http::HttpError::Kind kind_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const http::HttpError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "no HttpError";
  return http::HttpError::Kind::BadRequest;
}

// Takes the text of any standard exception, not just HttpError. An f that throws nothing gives an
// empty string, so a comparison with an expected message fails.
std::string error_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}


// Raced routes whose winner is a TCP connection to [::1]:port.
struct SeamRoutesV6 {
  uint16_t port;
  http::Routes routes() {
    http::Routes r;
    r.raced = [](const std::string&) { return true; };
    // The port is copied into the callback, so unlike CountingRoutes these routes do not depend on
    // the struct staying alive.
    r.connect = [p = port](const std::string&, uint16_t, bool, std::chrono::milliseconds,
                           const std::vector<std::string>&) {
      int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(p);
      a.sin6_addr = in6addr_loopback;
      // On failure the descriptor is closed here, since the exception leaves the caller nothing to
      // close. On success it goes out with the return value and the test never closes it.
      if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        throw mavu_base::Error("[::1] refused");
      }
      return fd;
    };
    return r;
  }
};

class AgentTest : public ::testing::Test {
 protected:
  // The order of these members matters: they are built in declaration order, the certificate is
  // issued by ca, and the server starts with that certificate.
  TestCa ca;
  mavu_testing::IssuedCert cert = ca.issue({"localhost", "service.test"}, {"127.0.0.1"});
  HttpsServer server{cert};
  CountingRoutes counting;

  // Each call builds a separate agent with its own configuration, but all agents of one test add
  // to the same counters and trust the same test authority.
  http::Agent make(http::Config cfg = {}) {
    return http::agent(std::move(cfg), counting.routes(), http::tls_config_with_test_roots(ca.cert_pem()));
  }
};

}  // namespace

TEST_F(AgentTest, GetByNameAndByAddressOnTheOrdinaryPath) {
  auto a = make();
  auto by_name = a.get(server.url("localhost", "/hello"));
  EXPECT_EQ(by_name.status, 200);
  EXPECT_EQ(by_name.body, "ok");
  auto by_ip = a.get(server.url("127.0.0.1", "/ip"));
  EXPECT_EQ(by_ip.status, 200);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/hello");
  // The Host header carries the port because the server listens on one that is not the default for
  // https.
  EXPECT_EQ(reqs[0].header("Host"), "localhost:" + std::to_string(server.port()));
  // The routes are asked about each destination and answer no, so connect, which would throw, is
  // never reached. The lower bound of 2 stands for one question per request.
  EXPECT_EQ(counting.connects.load(), 0);
  EXPECT_GE(counting.raced_asked.load(), 2);
}

TEST(AgentTls, CertificateMustNameTheHost) {
  TestCa ca;
  struct Case {
    std::vector<std::string> dns;
    std::vector<std::string> ips;
    std::string host;
    bool ok;
  } cases[] = {
      {{"localhost"}, {}, "localhost", true},  {{"other.test"}, {}, "localhost", false},  // wrong name
      {{}, {"127.0.0.1"}, "127.0.0.1", true},                                             // IP certificate
      {{"localhost"}, {}, "127.0.0.1", false},  // a name does not cover the address
      {{}, {"127.0.0.2"}, "127.0.0.1", false},  // another address
  };
  for (const auto& c : cases) {
    // A new server for each case keeps the request count at zero until this case's own request,
    // which the check for refused certificates relies on.
    HttpsServer server(ca.issue(c.dns, c.ips));
    CountingRoutes counting;
    auto a = http::agent({}, counting.routes(), http::tls_config_with_test_roots(ca.cert_pem()));
    std::string url = server.url(c.host);
    if (c.ok) {
      EXPECT_EQ(a.get(url).status, 200) << url;
    } else {
      // The client rejects the certificate during the handshake, before any HTTP bytes are sent,
      // so the failure is an Io error and the server has no request on record.
      EXPECT_EQ(kind_of([&] { a.get(url); }), http::HttpError::Kind::Io) << url;
      EXPECT_EQ(server.requests().size(), 0u);
    }
  }
}

TEST(AgentTls, Ipv6AddressCertificate) {
  TestCa ca;
  HttpsServer server(ca.issue({}, {"::1"}), "::1");
  CountingRoutes counting;
  auto tls = http::tls_config_with_test_roots(ca.cert_pem());
  auto a = http::agent({}, counting.routes(), tls);
  EXPECT_EQ(a.get(server.url("::1", "/six")).status, 200);
  // The raced path pins the bracketed literal the same way.
  SeamRoutesV6 seam{server.port()};
  // The second agent shares the TLS configuration of the first but has its own connections, so its
  // request cannot ride on the pooled one and has to race.
  auto b = http::agent({}, seam.routes(), tls);
  EXPECT_EQ(b.get(server.url("::1", "/raced-six")).status, 200);
  EXPECT_EQ(b.raced_connects(), 1u);
  ASSERT_EQ(server.requests().size(), 2u);
  // Index 1 is the raced request. The brackets must come back in the Host header, or the port
  // could not be told from the last group of the address.
  EXPECT_EQ(server.requests()[1].header("Host"), "[::1]:" + std::to_string(server.port()));
}

TEST(AgentTls, UntrustedAuthorityRefused) {
  TestCa ca;
  // A second authority with a key of its own. Its certificate is well formed, but the server's
  // chain does not lead to it.
  TestCa stranger("Someone Else");
  HttpsServer server(ca.issue({"localhost"}, {"127.0.0.1"}));
  CountingRoutes counting;
  // The embedded public roots alone, and a configuration trusting another test CA.
  auto plain = http::agent({}, counting.routes(), http::tls_config());
  auto other = http::agent({}, counting.routes(), http::tls_config_with_test_roots(stranger.cert_pem()));
  // One request goes by name and the other by address. The server certificate covers both, so a
  // wrong host name cannot be what makes them fail.
  EXPECT_EQ(kind_of([&] { plain.get(server.url("localhost")); }), http::HttpError::Kind::Io);
  EXPECT_EQ(kind_of([&] { other.get(server.url("127.0.0.1")); }), http::HttpError::Kind::Io);
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST(TlsConfig, EmbeddedRootsAndANewConfigurationPerCall) {
  auto a = http::tls_config();
  auto b = http::tls_config();
  // Two calls must give two objects, so a caller that holds one configuration does not share it
  // with the next caller.
  EXPECT_NE(a.get(), b.get());
  EXPECT_GT(a->trusted_count(), 100);
  EXPECT_NE(http::root_certificates_pem().find("BEGIN CERTIFICATE"), std::string_view::npos);
  TestCa ca;
  // The test root is added to the embedded ones and does not replace them, hence exactly one more
  // trusted certificate.
  EXPECT_EQ(http::tls_config_with_test_roots(ca.cert_pem())->trusted_count(), a->trusted_count() + 1);
  EXPECT_THROW(http::tls_config_with_test_roots("not a certificate"), mavu_base::Error);
}

TEST_F(AgentTest, RequestHeadersBodyAndResponse) {
  // Scripted responses are used up in the order they are pushed, one per request: the POST gets
  // the 201 and the DELETE gets the 404.
  server.push(
      ScriptedResponse{201, "Created", {{"X-Reply", "yes"}, {"Content-Type", "text/plain"}}, "made", false, 0ms});
  server.push(ScriptedResponse{404, "Not Found", {}, "none", false, 0ms});
  auto a = make(http::Config{.user_agent = "mavu-test/1"});
  http::Request req{"POST",
                    server.url("localhost", "/items?x=1"),
                    {{"X-Token", "abc"}, {"Content-Type", "application/json"}},
                    R"({"a":1})"};
  auto resp = a.request(req);
  EXPECT_EQ(resp.status, 201);
  EXPECT_EQ(resp.body, "made");
  // The server sent X-Reply, so this lookup also shows that header names match without regard to
  // case.
  EXPECT_EQ(resp.header("x-reply"), "yes");
  // The script sets no length. The server adds it from the body, and "made" has 4 bytes.
  EXPECT_EQ(resp.header("content-length"), "4");
  EXPECT_FALSE(resp.header("x-missing").has_value());
  // A status of 400 or more is a response, not an error.
  auto missing = a.request(http::Request{"DELETE", server.url("localhost", "/items/1"), {}, {}});
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "none");

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/items?x=1");
  EXPECT_EQ(reqs[0].body, R"({"a":1})");
  EXPECT_EQ(reqs[0].header("X-Token"), "abc");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].header("User-Agent"), "mavu-test/1");
  // curl can add an Expect: 100-continue header to uploads by itself and then hold the body back
  // until the server answers. The agent must not let that header out.
  EXPECT_FALSE(reqs[0].header("Expect").has_value());
  EXPECT_EQ(reqs[1].method, "DELETE");
  EXPECT_TRUE(reqs[1].body.empty());
}

TEST_F(AgentTest, PostWithoutContentTypeSendsNoFormType) {
  auto a = make();
  a.request(http::Request{"PUT", server.url("localhost", "/blob"), {}, "raw"});
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "PUT");
  EXPECT_EQ(reqs[0].body, "raw");
  // curl labels a body as form data when it is given no type. The agent has to suppress that, so a
  // caller who sets no Content-Type sends none.
  EXPECT_FALSE(reqs[0].header("Content-Type").has_value());
}

TEST_F(AgentTest, StreamedSink) {
  std::string big(1 << 20, '\0');
  // The repeating alphabet makes a lost, doubled or misplaced piece show up in the comparison,
  // which a body of equal bytes would hide.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  server.set_default(ScriptedResponse{200, "OK", {}, big, false, 0ms});
  // The body is 1,048,576 bytes and the buffer 16,384, so the body is 64 times the buffer and
  // cannot arrive in a single call of the sink.
  auto a = make(http::Config{.input_buffer_size = 16 * 1024});
  std::string got;
  int calls = 0;
  auto resp = a.request(http::Request{"GET", server.url("localhost", "/big"), {}, {}}, [&](std::span<const uint8_t> d) {
    got.append(reinterpret_cast<const char*>(d.data()), d.size());
    ++calls;
    return true;
  });
  EXPECT_EQ(resp.status, 200);
  // With a sink the bytes go there alone, and the body of the response stays empty.
  EXPECT_TRUE(resp.body.empty());
  EXPECT_EQ(got, big);
  EXPECT_GT(calls, 1);
  // A sink that stops the transfer makes it fail; the agent stays usable.
  auto stop = [&](std::span<const uint8_t>) { return false; };
  EXPECT_EQ(kind_of([&] {
              a.request(http::Request{"GET", server.url("localhost", "/big"), {}, {}}, stop);
            }),
            http::HttpError::Kind::Io);
  EXPECT_EQ(a.get(server.url("localhost", "/again")).body, big);
}

TEST_F(AgentTest, PooledConnectionReusedAndReplacedWhenTheServerClosedIt) {
  auto a = make();
  a.get(server.url("localhost", "/1"));
  a.get(server.url("localhost", "/2"));
  // Both requests went over one connection, so the second took it from the pool.
  EXPECT_EQ(server.connections(), 1u);
  server.close_connections();
  // The pooled connection is dead by now. The caller must not notice: the agent opens another and
  // the request succeeds.
  EXPECT_EQ(a.get(server.url("localhost", "/3")).status, 200);
  EXPECT_EQ(server.connections(), 2u);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[1].connection, 1u);
  EXPECT_EQ(reqs[2].connection, 2u);
  // A response that closes its connection: the next request opens another.
  server.push(ScriptedResponse{200, "OK", {}, "bye", true, 0ms});
  // The fourth flag of the script closes the connection after the answer. Request 4 still travels
  // on connection 2, and request 5 then needs connection 3, which gives the total of 3 below.
  EXPECT_EQ(a.get(server.url("localhost", "/4")).body, "bye");
  EXPECT_EQ(a.get(server.url("localhost", "/5")).status, 200);
  EXPECT_EQ(server.connections(), 3u);
}

TEST_F(AgentTest, SharedByThreads) {
  auto a = make();
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  // The thread takes t by copy because the loop goes on changing it while the threads run; the
  // rest is shared by reference until the joins below.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i)
        if (a.get(server.url("localhost", "/t" + std::to_string(t))).status == 200) ++ok;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok.load(), 20);
  // At most four requests run at once, so a pool that reuses connections never needs more than
  // four. Without reuse there could be up to 20.
  EXPECT_LE(server.connections(), 4u);
}

TEST_F(AgentTest, TimeOutAndRefusedConnectMapToTheirKinds) {
  // The answer is held back for 20 s, far longer than either limit tried here, so the client's
  // time-out has to end the request.
  server.push(ScriptedResponse{200, "OK", {}, "late", false, 20s});
  auto a = make(http::Config{.timeout = 300ms});
  EXPECT_EQ(kind_of([&] { a.get(server.url("localhost", "/slow")); }), http::HttpError::Kind::TimedOut);
  // Here the limit is on silence and not on the whole request. It must map to the same TimedOut
  // kind.
  auto idle = make(http::Config{.idle_timeout = 1s});
  server.push(ScriptedResponse{200, "OK", {}, "late", false, 20s});
  EXPECT_EQ(kind_of([&] { idle.get(server.url("localhost", "/slow")); }), http::HttpError::Kind::TimedOut);

  std::string refused = "https://127.0.0.1:" + std::to_string(mavu_testing::unused_tcp_port()) + "/";
  EXPECT_EQ(kind_of([&] { a.get(refused); }), http::HttpError::Kind::Io);
  // A scheme other than http or https, and text that is no URL, are refused as bad requests and
  // not reported as network failures.
  EXPECT_EQ(kind_of([&] { a.get("ftp://127.0.0.1/"); }), http::HttpError::Kind::BadRequest);
  EXPECT_EQ(kind_of([&] { a.get("no url"); }), http::HttpError::Kind::BadRequest);
  // A buffer size of zero is rejected when the agent is built, before any request, and as a plain
  // Error because no request is involved.
  EXPECT_THROW(http::agent(http::Config{.input_buffer_size = 0}, counting.routes(), http::tls_config()),
               mavu_base::Error);
}

// Name resolution and the proxy variables are tried in a namespace of the
// test's own, where nothing outside answers and where the child may set
// environment variables without touching the test process.
TEST(AgentNamespace, HostNotFound) {
  // The lambda runs in a child process, so its findings come back as the string it returns and are
  // compared here in the parent.
  auto report = mavu_testing::netns::run({}, [] {
    CountingRoutes counting;
    auto a = http::agent(http::Config{.timeout = 10s}, counting.routes(), http::tls_config());
    return std::string(http::kind_name(kind_of([&] { a.get("https://nothing.invalid/"); })));
  });
  ASSERT_TRUE(report.ok) << report.output;
  EXPECT_EQ(report.output, "host not found");
}

TEST(AgentNamespace, EnvironmentProxyNeverChoosesThePath) {
  auto report = mavu_testing::netns::run({}, [] {
    TestCa ca;
    HttpsServer server(ca.issue({"localhost"}, {"127.0.0.1"}));
    ::setenv("https_proxy", "http://127.0.0.1:9", 1);
    ::setenv("HTTPS_PROXY", "http://127.0.0.1:9", 1);
    ::setenv("ALL_PROXY", "http://127.0.0.1:9", 1);
    std::string out;
    // Control: a curl handle left to itself takes the variable and fails.
    CURL* raw = curl_easy_init();
    // curl copies string options, so the temporary URL may go away once the call returns.
    curl_easy_setopt(raw, CURLOPT_URL, server.url("127.0.0.1").c_str());
    // Certificate checks are off for the control. Otherwise the unknown test authority would make
    // it fail too, and the failure would say nothing about the proxy.
    curl_easy_setopt(raw, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(raw, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(raw, CURLOPT_NOSIGNAL, 1L);
    CURLcode rc = curl_easy_perform(raw);
    curl_easy_cleanup(raw);
    out += rc == CURLE_OK ? "raw ok;" : "raw failed;";
    CountingRoutes counting;
    auto a = http::agent({}, counting.routes(), http::tls_config_with_test_roots(ca.cert_pem()));
    out += "agent " + std::to_string(a.get(server.url("127.0.0.1")).status);
    return out;
  });
  ASSERT_TRUE(report.ok) << report.output;
  EXPECT_EQ(report.output, "raw failed;agent 200");
}

// ---- path choice and the raced path through a seam ----

TEST(PathChoice, ResolverSteps) {
  // Records the host of each question put to the routes, which shows what form it has and which
  // URLs are settled without asking.
  std::vector<std::string> asked;
  http::Routes routes;
  routes.raced = [&](const std::string& host) {
    asked.push_back(host);
    return host != "192.168.1.20";
  };
  http::Config plain;
  http::Config proxied{.proxy = "http://127.0.0.1:3128"};
  struct Case {
    const http::Config* cfg;
    std::string url;
    http::Path path;
  } cases[] = {
      {&plain, "https://example.com/x", http::Path::Raced},
      {&plain, "http://example.com:8080/", http::Path::Raced},
      {&plain, "HTTPS://EXAMPLE.com/", http::Path::Raced},
      {&plain, "https://[2001:db8::1]:8443/", http::Path::Raced},
      {&plain, "https://192.168.1.20/", http::Path::Ordinary},   // one route only
      {&proxied, "https://example.com/", http::Path::Ordinary},  // the client's own proxy
      {&plain, "ftp://example.com/", http::Path::Ordinary},
      {&plain, "example.com/", http::Path::Ordinary},
  };
  for (const auto& c : cases) EXPECT_EQ(http::choose_path(*c.cfg, c.url, routes), c.path) << c.url;
  EXPECT_EQ(asked,
            (std::vector<std::string>{"example.com", "example.com", "example.com", "2001:db8::1", "192.168.1.20"}));
}

TEST(PathChoice, RacedConnectLimit) {
  struct Case {
    std::optional<std::chrono::milliseconds> client;
    std::chrono::milliseconds raced;
  } cases[] = {{3s, 8s}, {20s, 20s}, {std::nullopt, 30s}, {0ms, 8s}, {8s, 8s}, {8001ms, 8001ms}};
  for (const auto& c : cases)
    EXPECT_EQ(http::raced_connect_limit(c.client), c.raced) << (c.client ? c.client->count() : -1);
}

namespace {

// Returns a connected descriptor that the caller must close or hand on. On failure it closes the
// socket itself and throws.
int tcp_connect_loopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    throw mavu_base::Error("127.0.0.1:" + std::to_string(port) + " (default route): connection refused");
  }
  return fd;
}

struct SeamRoutes {
  uint16_t port;
  // Guards calls, since the threads of one agent can race at the same time. The tests read calls
  // without the lock, but only when no request is running.
  std::mutex mu{};
  std::vector<std::tuple<std::string, uint16_t, bool, std::chrono::milliseconds>> calls{};
  // Replaceable, so a test can make the race fail in its own way. The callback looks it up through
  // this on each race, so a change takes effect even after the agent is built.
  std::function<int(uint16_t)> connect = tcp_connect_loopback;
  http::Routes routes() {
    http::Routes r;
    r.raced = [](const std::string&) { return true; };
    r.connect = [this](const std::string& host, uint16_t p, bool v4, std::chrono::milliseconds limit,
                       const std::vector<std::string>&) {
      {
        std::lock_guard lock(mu);
        calls.emplace_back(host, p, v4, limit);
      }
      // Called after the lock is released, so one slow connect does not hold up other races. It
      // gets the port of the seam and not the one from the URL, which lets a test use any URL
      // port.
      return connect(port);
    };
    return r;
  }
};

}  // namespace

TEST(RacedSeam, WinnerHandedToCurlWhichRunsTls) {
  TestCa ca;
  HttpsServer server(ca.issue({"service.test"}, {"127.0.0.1"}));
  SeamRoutes seam{server.port()};
  auto a =
      http::agent(http::Config{.connect_timeout = 3s}, seam.routes(), http::tls_config_with_test_roots(ca.cert_pem()));
  // service.test resolves nowhere: only the raced socket can reach the server.
  std::string url = "https://service.test:" + std::to_string(server.port()) + "/raced";
  EXPECT_EQ(a.get(url).status, 200);
  EXPECT_EQ(a.get(url).status, 200);  // the pooled raced connection
  ASSERT_EQ(seam.calls.size(), 1u);
  // The connect limit of 3 s reaches the race as 8 s, as in RacedConnectLimit, and false means the
  // race is not held to IPv4.
  EXPECT_EQ(seam.calls[0], std::make_tuple(std::string("service.test"), server.port(), false, 8000ms));
  EXPECT_EQ(server.connections(), 1u);
  EXPECT_EQ(a.raced_connects(), 1u);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].header("Host"), "service.test:" + std::to_string(server.port()));

  // Closed by the server: the still-open test drops it and a new race runs.
  server.close_connections();
  EXPECT_EQ(a.get(url).status, 200);
  EXPECT_EQ(seam.calls.size(), 2u);
  EXPECT_EQ(server.connections(), 2u);
}

TEST(RacedSeam, AddressDestinationNeedsAnAddressCertificate) {
  TestCa ca;
  HttpsServer ip_server(ca.issue({}, {"127.0.0.1"}));
  HttpsServer name_server(ca.issue({"service.test"}, {}));
  SeamRoutes ip_seam{ip_server.port()};
  SeamRoutes name_seam{name_server.port()};
  auto tls = http::tls_config_with_test_roots(ca.cert_pem());
  auto a = http::agent(http::Config{.ip_family = http::IpFamily::Ipv4Only}, ip_seam.routes(), tls);
  EXPECT_EQ(a.get(ip_server.url("127.0.0.1")).status, 200);
  ASSERT_EQ(ip_seam.calls.size(), 1u);
  EXPECT_EQ(std::get<0>(ip_seam.calls[0]), "127.0.0.1");
  EXPECT_TRUE(std::get<2>(ip_seam.calls[0]));  // IPv4 only
  // No connect time-out is configured, so the race gets the 30 s default.
  EXPECT_EQ(std::get<3>(ip_seam.calls[0]), 30s);
  auto b = http::agent({}, name_seam.routes(), tls);
  EXPECT_EQ(kind_of([&] { b.get(name_server.url("127.0.0.1")); }), http::HttpError::Kind::Io);
  // A second race without the route that failed TLS; this seam offers it
  // again and the agent turns it away itself.
  EXPECT_EQ(name_seam.calls.size(), 2u);
  // The counter covers winners handed to curl, not races: of the two races here only the first led
  // to a handover.
  EXPECT_EQ(b.raced_connects(), 1u);
}

TEST(RacedSeam, RaceFailuresMapToKinds) {
  TestCa ca;
  HttpsServer server(ca.issue({"service.test"}, {}));
  SeamRoutes seam{server.port()};
  auto tls = http::tls_config_with_test_roots(ca.cert_pem());
  std::string url = "https://service.test:" + std::to_string(server.port()) + "/";
  // RaceTimedOut is the one race failure that becomes TimedOut. Any other Error becomes Io, and in
  // both cases the text reaches the caller unchanged.
  seam.connect = [](uint16_t) -> int { throw http::RaceTimedOut("service.test: connect timeout"); };
  auto a = http::agent({}, seam.routes(), tls);
  EXPECT_EQ(kind_of([&] { a.get(url); }), http::HttpError::Kind::TimedOut);
  EXPECT_EQ(error_text([&] { a.get(url); }), "service.test: connect timeout");
  // Replaces the callback while the agent is in use. No request is running at this point, so the
  // assignment cannot collide with a race.
  seam.connect = [](uint16_t) -> int { throw mavu_base::Error("192.0.2.1:443 (default route): connection refused"); };
  EXPECT_EQ(kind_of([&] { a.get(url); }), http::HttpError::Kind::Io);
  EXPECT_EQ(error_text([&] { a.get(url); }), "192.0.2.1:443 (default route): connection refused");
  EXPECT_EQ(server.connections(), 0u);
}

TEST(RacedSeam, LargeBodiesBothWaysAndSeveralThreads) {
  TestCa ca;
  HttpsServer server(ca.issue({"service.test"}, {}));
  std::string big(3 << 20, '\0');
  // The pattern repeats every 251 bytes, which does not divide any power-of-two buffer size, so
  // blocks that are swapped or sent twice change the body.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
  server.set_default(ScriptedResponse{200, "OK", {}, big, false, 0ms});
  SeamRoutes seam{server.port()};
  auto a = http::agent({}, seam.routes(), http::tls_config_with_test_roots(ca.cert_pem()));
  std::string url = "https://service.test:" + std::to_string(server.port()) + "/up";
  auto resp = a.request(http::Request{"POST", url, {{"Content-Type", "application/octet-stream"}}, big});
  EXPECT_EQ(resp.body, big);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].body, big);

  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 3; ++i)
        if (a.get(url).body == big) ++ok;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok.load(), 12);
  // The POST needs one connection and the four threads at most one each, so five is the ceiling.
  // Each raced socket also has to match one connection the server saw.
  EXPECT_LE(a.raced_connects(), 5u);
  EXPECT_EQ(a.raced_connects(), server.connections());
}

// The agent as the product makes it: the process's routes and the embedded
// roots alone, so the test CA is not trusted and no race starts for loopback.
TEST(AgentNamespace, ProductAgentOnTheProcessRoutes) {
  auto report = mavu_testing::netns::run({}, [] {
    TestCa ca;
    HttpsServer server(ca.issue({"localhost"}, {"127.0.0.1"}));
    auto a = http::agent(http::Config{});
    std::string kind = http::kind_name(kind_of([&] { a.get(server.url("127.0.0.1")); }));
    // No race was started, and the server finished no handshake because the client broke it off at
    // the unknown certificate.
    return kind + " raced=" + std::to_string(a.raced_connects()) + " handshakes=" + std::to_string(server.handshakes());
  });
  ASSERT_TRUE(report.ok) << report.output;
  EXPECT_EQ(report.output, "io raced=0 handshakes=0");
}

// ---- TLS failing on a raced winner ----

namespace {

// Raced routes to loopback ports, offered like a race: the first whose
// connection is not one to avoid wins. Each race's avoid list is recorded.
struct FallbackRoutes {
  // The order is the order of preference. Each port needs a listener, because a refused connect
  // throws out of the race and the next port is not tried.
  std::vector<uint16_t> ports;
  std::mutex mu{};
  std::vector<std::vector<std::string>> races{};
  http::Routes routes() {
    http::Routes r;
    r.raced = [](const std::string&) { return true; };
    r.connect = [this](const std::string& host, uint16_t, bool, std::chrono::milliseconds,
                       const std::vector<std::string>& avoid) {
      {
        std::lock_guard lock(mu);
        // Recorded before any port is tried, so a race in which every route is turned away counts
        // too.
        races.push_back(avoid);
      }
      for (uint16_t p : ports) {
        int fd = tcp_connect_loopback(p);
        // The avoid list holds peer ends as route_end writes them, so a route is known only once
        // it is connected. An avoided one is closed and the next port gets its turn.
        if (std::find(avoid.begin(), avoid.end(), http::route_end(fd)) == avoid.end()) return fd;
        ::close(fd);
      }
      throw mavu_base::Error(host + ": every route turned away");
    };
    return r;
  }
  // Returns a copy made under the lock, so the result stays valid while later races add to the
  // list.
  std::vector<std::vector<std::string>> seen() {
    std::lock_guard lock(mu);
    return races;
  }
};

std::string end_of(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// An answered request has a status and no kind. A failed one has status 0, its kind and its text.
struct Outcome {
  int status = 0;
  std::optional<http::HttpError::Kind> kind;
  std::string error;
};

// Runs the request on a thread of its own; `meanwhile` runs on the test's.
// Every wait is bounded: the request's own limits end it in any case.
Outcome run_request(const http::Agent& a, const http::Request& req, const std::function<void()>& meanwhile = {}) {
  // The async policy matters: a deferred task would start only at get, after meanwhile, which
  // waits for this very request. Capturing by reference is sound because the function does not
  // return before the task has ended.
  auto done = std::async(std::launch::async, [&]() -> Outcome {
    try {
      return Outcome{a.request(req).status, std::nullopt, ""};
    } catch (const http::HttpError& e) {
      return Outcome{0, e.kind(), e.to_string()};
    }
  });
  if (meanwhile) meanwhile();
  return done.get();
}

// A stall shows only on the manual clock: once the silent route has the
// client's hello (so its winner was handed over), the clock passes the bound.
void stall_when_greeted(const BrokenTlsServer& server, mavu_base::ManualClock& clock, uint64_t hellos) {
  // The count covers the whole life of the server, so a test that uses the same server twice
  // passes 2 the second time. If the hello never comes, the assertion leaves this function and the
  // clock is not moved.
  ASSERT_TRUE(server.wait_hellos(hellos, 10s));
  clock.advance(http::raced_handshake_limit + 1s);
}

}  // namespace

TEST(RacedFallback, TlsFailureOnTheWinnerGoesToTheNextRoute) {
  TestCa ca;
  auto tls = http::tls_config_with_test_roots(ca.cert_pem());
  for (BrokenTls mode : {BrokenTls::garbage, BrokenTls::hang_up, BrokenTls::silent}) {
    SCOPED_TRACE(static_cast<int>(mode));
    BrokenTlsServer broken(mode);
    HttpsServer good(ca.issue({"service.test"}, {}));
    // The broken route is first, so it wins the first race and the good one is reached only
    // through the fallback.
    FallbackRoutes seam{{broken.port(), good.port()}};
    auto clock = std::make_shared<mavu_base::ManualClock>();
    // curl's own limits stay far above what the test needs, and the overall
    // time-out proves the tries share it without ending this one.
    auto a = http::agent(http::Config{.timeout = 40s, .connect_timeout = 20s, .clock = clock}, seam.routes(), tls);
    http::Request post{"POST", "https://service.test:" + std::to_string(good.port()) + "/once", {}, "body-once"};
    auto out = run_request(a, post, [&] {
      // Garbage and a hang-up fail by themselves. Only silence needs the clock to move before the
      // agent gives the route up.
      if (mode == BrokenTls::silent) stall_when_greeted(broken, *clock, 1);
    });
    EXPECT_EQ(out.status, 200) << out.error;
    EXPECT_EQ(broken.hellos(), 1u);
    auto reqs = good.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].body, "body-once");
    // The first race has nothing to avoid, and the second avoids exactly the route whose handshake
    // failed. Both winners were handed over, hence the 2 below.
    EXPECT_EQ(seam.seen(), (std::vector<std::vector<std::string>>{{}, {end_of(broken.port())}}));
    EXPECT_EQ(a.raced_connects(), 2u);
    // The good route's connection is pooled as usual.
    EXPECT_EQ(a.get("https://service.test:" + std::to_string(good.port()) + "/again").status, 200);
    EXPECT_EQ(seam.seen().size(), 2u);
  }
}

TEST(RacedFallback, EveryRouteFailingTlsReportsTheLastFailure) {
  TestCa ca;
  auto tls = http::tls_config_with_test_roots(ca.cert_pem());
  BrokenTlsServer garbage(BrokenTls::garbage);
  BrokenTlsServer hang_up(BrokenTls::hang_up);
  BrokenTlsServer silent(BrokenTls::silent);
  auto clock = std::make_shared<mavu_base::ManualClock>();
  // The port in this URL is not dialled, since FallbackRoutes ignores it and uses its own list.
  std::string url = "https://service.test:443/";
  {
    // The silent route last: its stall is the failure reported.
    FallbackRoutes seam{{garbage.port(), hang_up.port(), silent.port()}};
    auto a = http::agent(http::Config{.connect_timeout = 20s, .clock = clock}, seam.routes(), tls);
    auto out = run_request(a, http::Request{"GET", url, {}, {}}, [&] { stall_when_greeted(silent, *clock, 1); });
    EXPECT_EQ(out.kind, http::HttpError::Kind::TimedOut) << out.error;
    EXPECT_EQ(out.error, end_of(silent.port()) + ": TLS handshake stalled");
    auto races = seam.seen();
    // Three races each give a winner that fails TLS and joins the avoid list. The fourth finds all
    // three on the list and throws, so it adds a race but no handover.
    ASSERT_EQ(races.size(), 4u);
    EXPECT_EQ(races[3], (std::vector<std::string>{end_of(garbage.port()), end_of(hang_up.port()), end_of(silent.port())}));
    EXPECT_EQ(a.raced_connects(), 3u);
  }
  {
    // The hang-up last: curl's failure on it, not the race's "turned away".
    FallbackRoutes seam{{silent.port(), garbage.port(), hang_up.port()}};
    auto a = http::agent(http::Config{.connect_timeout = 20s, .clock = clock}, seam.routes(), tls);
    // The silent server already counted one hello in the block above, so this request's hello is
    // the second.
    auto out = run_request(a, http::Request{"GET", url, {}, {}}, [&] { stall_when_greeted(silent, *clock, 2); });
    EXPECT_EQ(out.kind, http::HttpError::Kind::Io) << out.error;
    EXPECT_EQ(out.error.find("turned away"), std::string::npos) << out.error;
    EXPECT_EQ(seam.seen().size(), 4u);
    EXPECT_EQ(hang_up.hellos(), 2u);
  }
}

TEST(RacedFallback, ARequestThatLeftIsNotSentAgain) {
  TestCa ca;
  auto tls = http::tls_config_with_test_roots(ca.cert_pem());
  HttpsServer first(ca.issue({"service.test"}, {}));
  HttpsServer second(ca.issue({"service.test"}, {}));
  // The long delay keeps the request unanswered, so the connection can be closed while the client
  // is still waiting.
  first.push(ScriptedResponse{200, "OK", {}, "late", false, 30s});
  FallbackRoutes seam{{first.port(), second.port()}};
  auto a = http::agent(http::Config{.connect_timeout = 20s}, seam.routes(), tls);
  http::Request post{"POST", "https://service.test:443/pay", {}, "pay-once"};
  // The request reached the first route; its connection then ends unanswered.
  auto out = run_request(a, post, [&] {
    // Waiting until the server has the request is essential: a connection closed earlier would be
    // a failed handshake, and the agent may take another route after that.
    ASSERT_TRUE(mavu_testing::eventually([&] { return first.requests().size() == 1; }, 20s));
    first.close_connections();
  });
  EXPECT_EQ(out.kind, http::HttpError::Kind::Io) << out.error;
  EXPECT_EQ(first.requests().size(), 1u);
  EXPECT_EQ(second.requests().size(), 0u);
  // One race and an untouched second server show that the fallback ends once the request is out.
  // Sending the POST again could carry it out twice.
  EXPECT_EQ(seam.seen().size(), 1u);
}

TEST(RacedFallback, RouteEndNamesThePeer) {
  HttpsServer server(TestCa().issue({}, {"127.0.0.1"}));
  // A bare TCP connection is enough, as the name is that of the socket's peer and needs no TLS.
  int fd = tcp_connect_loopback(server.port());
  EXPECT_EQ(http::route_end(fd), end_of(server.port()));
  ::close(fd);
  int unconnected = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A socket without a peer gives "?" and no exception.
  EXPECT_EQ(http::route_end(unconnected), "?");
  ::close(unconnected);
}

// The UPnP route against the fake IGD, inside network namespaces: the
// device's address and the computer's sit on one tap link (two for the
// interface check), so the search reaches only the fake routers made here.
#include <gtest/gtest.h>
#include <unistd.h>

#include "mavu_rt/runtime.hpp"
#include "mavu_net/portmap_upnp.hpp"
#include "mavu_testing/fake_igd.hpp"
#include "mavu_testing/netns.hpp"

namespace pm = mavu_net::portmap;
namespace rt = mavu_rt;
namespace netns = mavu_testing::netns;
using mavu_testing::FakeIgd;
using namespace std::chrono_literals;

namespace {

// A macro, because GTEST_SKIP returns from the function it stands in; inside a helper function it
// would leave just the helper and the test would run on. The do-while makes it a single statement
// that takes a semicolon.
#define SKIP_WITHOUT_NAMESPACES()                                                \
  do {                                                                           \
    if (::geteuid() != 0 || ::access("/dev/net/tun", R_OK | W_OK) != 0)          \
      GTEST_SKIP() << "needs root and /dev/net/tun for network namespaces";      \
  } while (0)

const pm::Ip4 kLocal{192, 168, 1, 20};
const std::string kIp1 = "urn:schemas-upnp-org:service:WANIPConnection:1";
const std::string kPpp = "urn:schemas-upnp-org:service:WANPPPConnection:1";

// The computer and the router share the interface en0, with .20 and .1 as their addresses. A test
// with a second device passes that device's address in extra, since a fake router can be reached
// only at an address that exists here.
netns::Setup lan(std::vector<std::string> extra = {}) {
  std::vector<std::string> addrs = {"192.168.1.20/24", "192.168.1.1/24"};
  for (auto& a : extra) addrs.push_back(a);
  return {{{"en0", addrs, true}}};
}

// Short limits for cases that have to run into them. A device that is silent would otherwise hold
// the test for the default times.
pm::UpnpTimings quick() {
  pm::UpnpTimings t;
  t.search_wait = 300ms;
  t.connect = 500ms;
  t.read = 500ms;
  return t;
}

// The order of the fields matters: tests cut this text at " server=" and at "lease=". Service and
// control URL come last and are left out when the mapping has no UPnP part.
std::string describe(const pm::Mapping& m) {
  std::string s = std::string(pm::name(m.proto)) + " gw=" + pm::format_ip(m.gateway) +
                  " server=" + m.server.to_string() + " internal=" + m.internal.to_string() +
                  " external=" + m.external.to_string() + " lease=" + std::to_string(m.lease.count());
  if (m.upnp) s += " " + m.upnp->service + " " + m.upnp->control_url;
  return s;
}

// Has to be called inside the namespace, because the runtime's threads are created here and new
// threads start in the network namespace of their creator. Success gives a text beginning with
// "Upnp", failure one beginning with "error: ", and callers tell them apart by that.
std::string try_map(pm::Ip4 local, pm::UpnpTimings t = {}) {
  rt::Runtime runtime({.threads = 2});
  try {
    return describe(runtime.block_on(pm::upnp_map(local, 40000, 1800s, t)));
  } catch (const mavu_base::Error& e) {
    return "error: " + e.to_string();
  }
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += (s.empty() ? "" : ",") + x;
  return s;
}

// The body reports what it saw as one string, and the tests compare that string outside the
// namespace. A run has 30 seconds.
netns::Report in_lan(const std::function<std::string()>& body, netns::Setup setup = lan()) {
  return netns::run(setup, body, 30s);
}

TEST(UpnpIgd, MapsAndSendsEveryRequestByteForByte) {
  SKIP_WITHOUT_NAMESPACES();
  netns::Report r = in_lan([] {
    FakeIgd igd({});
    std::string got = try_map(kLocal);
    auto ssdp = igd.ssdp_requests();
    auto reqs = igd.http_requests();
    // One search has to be enough when the router answers, and its bytes must match the datagram
    // builder. On a mismatch the text returned here cannot equal the expected one, so the test
    // fails and shows what was sent.
    if (ssdp.size() != 1 || ssdp[0] != pm::ssdp_search_datagram()) return "search: " + joined(ssdp);
    // A mapping takes three requests: the description, the external address and the mapping
    // itself. The count is checked before they are indexed.
    if (reqs.size() != 3) return got + " | requests: " + joined(reqs);
    return got + "\n" + reqs[0] + "\n" + reqs[1] + "\n" + reqs[2];
  });
  ASSERT_TRUE(r.ok) << r.output;
  // The envelope is spelled out by hand here, so a change in how it is built shows up; just the
  // arguments of AddPortMapping come from the library's own helper.
  const std::string env_head =
      "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>";
  const std::string get_ip = env_head + "<u:GetExternalIPAddress xmlns:u=\"" + kIp1 +
                             "\"></u:GetExternalIPAddress></s:Body></s:Envelope>";
  const std::string add = env_head + "<u:AddPortMapping xmlns:u=\"" + kIp1 + "\">" +
                          pm::add_port_mapping_args(40000, 40000, kLocal, 1800s) +
                          "</u:AddPortMapping></s:Body></s:Envelope>";
  // The length is taken from the body, so a request whose Content-Length disagrees with what
  // follows would not match.
  auto post = [](const std::string& action, const std::string& body) {
    return "POST /ctl/IPConn HTTP/1.1\r\nHost: 192.168.1.1:5000\r\nConnection: close\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nSOAPAction: \"" + kIp1 +
           "#" + action + "\"\r\n\r\n" + body;
  };
  // The GET has no body, so its blank line is followed directly by the newline that joins the
  // pieces.
  EXPECT_EQ(r.output, "Upnp gw=192.168.1.1 server=192.168.1.1:5351 internal=192.168.1.20:40000 "
                      "external=203.0.113.7:40000 lease=1800 " +
                          kIp1 + " http://192.168.1.1:5000/ctl/IPConn\n" +
                          "GET /rootDesc.xml HTTP/1.1\r\nHost: 192.168.1.1:5000\r\nConnection: close\r\n"
                          "Content-Length: 0\r\n\r\n\n" +
                          post("GetExternalIPAddress", get_ip) + "\n" + post("AddPortMapping", add));
}

TEST(UpnpIgd, SearchAnswers) {
  SKIP_WITHOUT_NAMESPACES();
  struct Case {
    const char* what;
    FakeIgd::Script script;
    pm::UpnpTimings timings;
    std::string expected;  // the outcome, then the number of searches sent
  };
  const std::string ok = "Upnp gw=192.168.1.1";
  // An answer without a location arrives first, and the gap puts the useful one 300 ms later,
  // still within the default search time.
  FakeIgd::Script location_less;
  location_less.location_less_answer_first = true;
  location_less.ssdp_gap = 300ms;
  FakeIgd::Script mixed;
  mixed.location = FakeIgd::Location::MixedCase;
  FakeIgd::Script only_without;
  only_without.location = FakeIgd::Location::None;
  FakeIgd::Script silent;
  silent.answer_ssdp = false;
  FakeIgd::Script host_name;
  host_name.location = FakeIgd::Location::HostName;
  // Rows that succeed use the default times; rows that must wait out the search use quick(). Two
  // searches mean that the first brought no usable answer and was repeated. The host name row
  // stops after one, because an answer with a location did come and its address could not be
  // parsed.
  const Case cases[] = {
      // Had the location-less answer ended the attempt, a second search would go out.
      {"an answer without a location is ignored and the search listens on", location_less, {}, ok + " searches=1"},
      {"location header in mixed case with a blank before the colon", mixed, {}, ok + " searches=1"},
      {"answers without any location", only_without, quick(),
       "error: UPnP: no gateway answered on 192.168.1.20 searches=2"},
      {"nobody answers", silent, quick(), "error: UPnP: no gateway answered on 192.168.1.20 searches=2"},
      {"a host name in the location", host_name, {},
       "error: invalid socket address syntax: router.lan:5000 searches=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    netns::Report r = in_lan([&c] {
      FakeIgd igd(c.script);
      std::string got = try_map(kLocal, c.timings);
      // Success is cut down to the gateway, since the other fields are covered elsewhere; an error
      // is kept whole.
      if (got.starts_with("Upnp")) got = got.substr(0, got.find(" server="));
      return got + " searches=" + std::to_string(igd.ssdp_requests().size());
    });
    ASSERT_TRUE(r.ok) << r.output;
    EXPECT_EQ(r.output, c.expected);
  }
}

TEST(UpnpIgd, DescriptionForms) {
  SKIP_WITHOUT_NAMESPACES();
  struct Case {
    const char* what;
    std::string description;
    std::string expected;  // service and control URL, then the paths posted to
  };
  const std::string prefixed =
      "<root><device><serviceList><service><serviceType>" + kIp1 +
      "</serviceType><u:controlURL> ctl/IPConn </u:controlURL></service></serviceList></device></root>";
  // WANIPConnection is preferred even when it is listed second. Each success shows its path twice,
  // once for the external address and once for the mapping. The error rows end in a blank because
  // no POST follows them.
  const Case cases[] = {
      {"WANPPPConnection listed first", FakeIgd::description_with({{kPpp, "/ctl/PPP"}, {kIp1, "/ctl/IPConn"}}),
       kIp1 + " http://192.168.1.1:5000/ctl/IPConn POST /ctl/IPConn,POST /ctl/IPConn"},
      {"only WANPPPConnection", FakeIgd::description_with({{kPpp, "/ctl/PPP"}}),
       kPpp + " http://192.168.1.1:5000/ctl/PPP POST /ctl/PPP,POST /ctl/PPP"},
      {"prefixed relative control URL", prefixed,
       kIp1 + " http://192.168.1.1:5000/ctl/IPConn POST /ctl/IPConn,POST /ctl/IPConn"},
      {"absolute control URL on the device", FakeIgd::description_with({{kIp1, "http://192.168.1.1:5000/abs"}}),
       kIp1 + " http://192.168.1.1:5000/abs POST /abs,POST /abs"},
      {"absolute control URL on another address",
       FakeIgd::description_with({{kIp1, "http://192.168.1.99:5000/ctl"}}),
       "error: UPnP: http://192.168.1.99:5000/ctl is not on the answering device 192.168.1.1 "},
      {"no WAN connection service",
       FakeIgd::description_with({{"urn:schemas-upnp-org:service:Layer3Forwarding:1", "/l3f"}}),
       "error: UPnP: no WAN connection service "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    netns::Report r = in_lan(
        [&c] {
          FakeIgd::Script s;
          s.description = c.description;
          FakeIgd igd(s);
          // A device at the other address that would answer, were it asked.
          FakeIgd::Script other_s;
          other_s.address = "192.168.1.99";
          // It keeps quiet during the search, so the first device is the one that gets found.
          other_s.answer_ssdp = false;
          FakeIgd other(other_s);
          std::string got = try_map(kLocal);
          // "lease=1800 " is 11 characters long, so what remains is the service and its control
          // URL.
          if (got.starts_with("Upnp")) got = got.substr(got.find("lease=1800 ") + 11);
          std::string posts;
          auto reqs = igd.http_requests();
          // Request 0 is the fetch of the description, so the POSTs start at 1. With no requests
          // the loop does not run.
          for (std::size_t i = 1; i < reqs.size(); ++i)
            posts += (posts.empty() ? "" : ",") + reqs[i].substr(0, reqs[i].find(" HTTP/1.1"));
          // Checked for each row, so a request to the wrong device fails the test even when the
          // outcome looks right.
          if (!other.http_requests().empty()) return std::string("the other address was asked");
          return got + " " + posts;
        },
        lan({"192.168.1.99/24"}));
    ASSERT_TRUE(r.ok) << r.output;
    EXPECT_EQ(r.output, c.expected);
  }
}

TEST(UpnpIgd, LocationOnAnotherAddressIsNeverFetched) {
  SKIP_WITHOUT_NAMESPACES();
  netns::Report r = in_lan(
      [] {
        FakeIgd::Script s;
        s.location = FakeIgd::Location::OtherIp;
        FakeIgd igd(s);
        FakeIgd::Script other_s;
        other_s.address = "192.168.1.99";
        other_s.answer_ssdp = false;
        FakeIgd other(other_s);
        std::string got = try_map(kLocal);
        // The sum covers both devices. Zero means the location was refused before any HTTP request
        // was made, to either of them.
        return got + " asked=" + std::to_string(igd.http_requests().size() + other.http_requests().size());
      },
      lan({"192.168.1.99/24"}));
  ASSERT_TRUE(r.ok) << r.output;
  EXPECT_EQ(r.output,
            "error: UPnP: http://192.168.1.99:5000/rootDesc.xml is not on the answering device 192.168.1.1 asked=0");
}

TEST(UpnpIgd, ScriptedFaults) {
  SKIP_WITHOUT_NAMESPACES();
  using Kind = FakeIgd::Answer::Kind;
  struct Case {
    const char* what;
    // Keyed by the action, or "description" for the first fetch. The answers of one key are used
    // up in order, one per request, and after that the device answers normally: with a single 725
    // the second AddPortMapping succeeds.
    std::map<std::string, std::deque<FakeIgd::Answer>> answers;
    std::string expected;  // outcome, then the actions received
    uint16_t port = 5000;  // the device's HTTP port
  };
  // The actions received show whether a retry took place: two AddPortMapping for code 725, one for
  // other failures. A status without errorCode leaves two blanks in a row, one from the error text
  // and one from the separator. The 200000-byte answer is under the cap of 262144, so it fails
  // later, for lacking an address. The slow answer takes 2000 ms against the 500 ms read limit of
  // quick().
  const Case cases[] = {
      {"fault 725 retried once with lease 0",
       {{"AddPortMapping", {{Kind::Fault, 725}}}},
       "lease=0 GetExternalIPAddress,AddPortMapping,AddPortMapping"},
      {"fault 725 twice gives the second error",
       {{"AddPortMapping", {{Kind::Fault, 725}, {Kind::Fault, 725}}}},
       "error: HTTP 500: 725 GetExternalIPAddress,AddPortMapping,AddPortMapping"},
      {"another fault is not retried",
       {{"AddPortMapping", {{Kind::Fault, 718}}}},
       "error: HTTP 500: 718 GetExternalIPAddress,AddPortMapping"},
      // Only the fault's code itself asks for a permanent lease, not "725" in
      // another code or the device's address.
      {"a code that only begins with 725", {{"AddPortMapping", {{Kind::Fault, 7250}}}},
       "error: HTTP 500: 7250 GetExternalIPAddress,AddPortMapping"},
      {"another fault from a device on port 7250", {{"AddPortMapping", {{Kind::Fault, 402}}}},
       "error: HTTP 500: 402 GetExternalIPAddress,AddPortMapping", 7250},
      {"fault 725 from a device on port 7250", {{"AddPortMapping", {{Kind::Fault, 725}}}},
       "lease=0 GetExternalIPAddress,AddPortMapping,AddPortMapping", 7250},
      {"status 500 without errorCode", {{"AddPortMapping", {{Kind::Status500}}}},
       "error: HTTP 500:  GetExternalIPAddress,AddPortMapping"},
      {"an oversized description", {{"description", {{Kind::Oversized}}}},
       "error: HTTP answer longer than 262144 bytes "},
      {"an answer under the cap is read whole", {{"GetExternalIPAddress", {{Kind::Oversized, 0, 200000}}}},
       "error: no external address GetExternalIPAddress"},
      {"a slow answer", {{"GetExternalIPAddress", {{Kind::Slow, 0, 0, 2000ms}}}},
       "error: read answer of http://192.168.1.1:5000/ctl/IPConn: timed out GetExternalIPAddress"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    netns::Report r = in_lan([&c] {
      FakeIgd::Script s;
      s.answers = c.answers;
      s.http_port = c.port;
      FakeIgd igd(s);
      std::string got = try_map(kLocal, quick());
      // Cuts out just "lease=0": from "lease=" up to the next blank, which is there because the
      // service name follows.
      if (got.starts_with("Upnp")) got = got.substr(got.find("lease="), got.find(' ', got.find("lease=")) - got.find("lease="));
      auto reqs = igd.http_requests();
      // The lease in the outcome is the client's own account, so the request is looked at too.
      // Four requests are the description, the external address and two attempts to map, which
      // makes reqs[3] the retry.
      if (c.expected.starts_with("lease=0") && reqs.size() == 4 &&
          reqs[3].find("<NewLeaseDuration>0</NewLeaseDuration>") == std::string::npos)
        return std::string("the retry did not ask lease 0");
      return got + " " + joined(igd.actions());
    });
    ASSERT_TRUE(r.ok) << r.output;
    EXPECT_EQ(r.output, c.expected);
  }
}

TEST(UpnpIgd, SearchLeavesByTheInterfaceOfTheLocalAddress) {
  SKIP_WITHOUT_NAMESPACES();
  // Each interface carries a computer address and a router address of its own network, so a search
  // sent out by the wrong one would reach the wrong router.
  netns::Setup two = {{{"en0", {"192.168.1.20/24", "192.168.1.1/24"}, true},
                       {"en1", {"10.0.0.20/24", "10.0.0.1/24"}, true}}};
  netns::Report r = netns::run(
      two,
      [] {
        FakeIgd a({});
        FakeIgd::Script sb;
        sb.address = "10.0.0.1";
        FakeIgd b(sb);
        std::string first = try_map({10, 0, 0, 20});
        // Searches seen so far by a and by b. The counts are never reset: "0/1" after the first
        // mapping means just b was asked, and "1/1" after the second that only a was added.
        std::string counts1 = std::to_string(a.ssdp_requests().size()) + "/" + std::to_string(b.ssdp_requests().size());
        std::string second = try_map(kLocal);
        std::string counts2 = std::to_string(a.ssdp_requests().size()) + "/" + std::to_string(b.ssdp_requests().size());
        return first.substr(0, first.find(" server=")) + " " + counts1 + "; " +
               second.substr(0, second.find(" server=")) + " " + counts2;
      },
      30s);
  ASSERT_TRUE(r.ok) << r.output;
  EXPECT_EQ(r.output, "Upnp gw=10.0.0.1 0/1; Upnp gw=192.168.1.1 1/1");
}

TEST(UpnpIgd, DeleteSendsTheExternalPort) {
  SKIP_WITHOUT_NAMESPACES();
  netns::Report r = in_lan([] {
    FakeIgd igd({});
    rt::Runtime runtime({.threads = 2});
    // Without its UPnP part the mapping has no control URL, so the first deletion must fail before
    // it sends anything. The count of one request further down confirms that.
    pm::Mapping m;
    m.proto = pm::Proto::Upnp;
    // The external port is the one field a deletion needs to send; internal is left at its
    // default, and 40001 has to appear in the request.
    m.external = {{203, 0, 113, 7}, 40001};
    std::string out;
    try {
      runtime.block_on(pm::upnp_delete(m));
    } catch (const mavu_base::Error& e) {
      out += e.to_string();
    }
    m.upnp = pm::UpnpControl{"http://192.168.1.1:5000/ctl/IPConn", kIp1};
    // Not inside a try block, as this deletion is expected to succeed.
    runtime.block_on(pm::upnp_delete(m));
    auto reqs = igd.http_requests();
    if (reqs.size() != 1) return out + " requests=" + std::to_string(reqs.size());
    // The head is dropped, because the SOAP test already pins it; the comparison starts at the
    // body of the envelope.
    return out + " " + reqs[0].substr(reqs[0].find("<s:Body>"));
  });
  ASSERT_TRUE(r.ok) << r.output;
  EXPECT_EQ(r.output, "no control URL <s:Body><u:DeletePortMapping xmlns:u=\"" + kIp1 + "\">" +
                          pm::delete_port_mapping_args(40001) + "</u:DeletePortMapping></s:Body></s:Envelope>");
}

}  // namespace

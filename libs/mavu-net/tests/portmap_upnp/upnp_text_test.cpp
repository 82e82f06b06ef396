// The texts of the UPnP route: element extraction, URL rules, the control URL
// forms, and the search datagram, SOAP envelope and arguments byte for byte.
#include <gtest/gtest.h>

#include "mavu_net/portmap_upnp.hpp"

namespace pm = mavu_net::portmap;
using namespace std::chrono_literals;

namespace {

// Pins the helpers of the UPnP route by comparing literal input with literal output, without a
// socket or a router. Tables of cases feed the parsing helpers, and the builders of requests are
// compared as whole strings, so a changed byte, order or blank fails. Optional results pass
// through `show`, which keeps a missing value ("none") apart from an empty one ("[]"); its
// brackets also reveal blanks that were not trimmed.
std::string show(const std::optional<std::string>& v) { return v ? "[" + *v + "]" : "none"; }

// The name is compared with what follows the last colon of the tag, case included, so
// `a:b:controlURL` matches and `controlurl` does not. A tag with attributes or a self-closing one
// is no match. Blanks and line ends around the text are trimmed.
TEST(UpnpTagText, FindsTheFirstElementByItsNameAfterAnyPrefix) {
  struct Case {
    const char* text;
    const char* name;
    const char* expected;
  };
  // An element that is present but empty yields an empty string, while one that is never closed
  // yields nothing: callers can tell the two apart.
  const Case cases[] = {
      {"<controlURL>/ctl</controlURL>", "controlURL", "[/ctl]"},
      {"<u:controlURL>  /ctl/IPConn \r\n</u:controlURL>", "controlURL", "[/ctl/IPConn]"},
      {"<a:b:controlURL>x</a:b:controlURL>", "controlURL", "[x]"},
      {"<controlURL a=\"1\">/ctl</controlURL>", "controlURL", "none"},
      {"<controlURL/>", "controlURL", "none"},
      {"</controlURL>x<other>y</other>", "controlURL", "none"},
      {"<controlurl>x</controlurl>", "controlURL", "none"},
      {"<controlURL>never closed", "controlURL", "none"},
      {"<controlURL></controlURL>", "controlURL", "[]"},
      {"<x>1</x><controlURL>first</controlURL><controlURL>second</controlURL>", "controlURL", "[first]"},
      // The text runs to the next "</", whatever element it closes.
      {"<errorCode>725<b>x</b></errorCode>", "errorCode", "[725<b>x]"},
      {"no tags at all", "controlURL", "none"},
      {"<unclosed", "controlURL", "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(show(pm::tag_text(c.text, c.name)), c.expected);
  }
}

// A host name is an error, so a target comes from an address written in the URL itself. `host`
// keeps the URL's spelling with brackets and port, while `address` drops both: `[fe80::1]:49152`
// gives `fe80::1` and 49152. A missing path becomes "/".
TEST(UpnpHttpTarget, TakesIpLiteralsOnlyWithPort80ByDefault) {
  struct Case {
    const char* url;
    const char* expected;  // "host|address|port|path" or the error
  };
  // The scheme is matched in lower case only. An IPv6 literal without brackets is read whole as
  // the address, so `fd00::1` gets port 80 rather than port 1. Ports above 65535, octets with
  // leading zeros and addresses of three parts are refused.
  const Case cases[] = {
      {"http://192.168.1.1:5000/rootDesc.xml", "192.168.1.1:5000|192.168.1.1|5000|/rootDesc.xml"},
      {"http://192.168.1.1/ctl/IPConn", "192.168.1.1|192.168.1.1|80|/ctl/IPConn"},
      {"http://192.168.1.1:5000", "192.168.1.1:5000|192.168.1.1|5000|/"},
      {"http://192.168.1.1:5000/", "192.168.1.1:5000|192.168.1.1|5000|/"},
      {"http://[fe80::1]:49152/desc", "[fe80::1]:49152|fe80::1|49152|/desc"},
      {"http://fd00::1/desc", "fd00::1|fd00::1|80|/desc"},
      {"https://192.168.1.1/", "error: not http: https://192.168.1.1/"},
      {"HTTP://192.168.1.1/", "error: not http: HTTP://192.168.1.1/"},
      {"http://router.lan:5000/rootDesc.xml", "error: invalid socket address syntax: router.lan:5000"},
      {"http://192.168.1.1:99999/", "error: invalid socket address syntax: 192.168.1.1:99999"},
      {"http://192.168.001.1/", "error: invalid socket address syntax: 192.168.001.1"},
      {"http://192.168.1/", "error: invalid socket address syntax: 192.168.1"},
      {"http:///x", "error: invalid socket address syntax: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::string got;
    // Success and failure are both reduced to one string, so a single table covers them and the
    // error's wording is pinned too.
    try {
      pm::HttpTarget t = pm::http_target(c.url);
      got = t.host + "|" + t.address.to_string() + "|" + std::to_string(t.port) + "|" + t.path;
    } catch (const mavu_base::Error& e) {
      got = "error: " + e.to_string();
    }
    EXPECT_EQ(got, c.expected);
  }
}

// Content-Length is written even for an empty body, as 0, and otherwise counts the body's bytes:
// "body" gives 4. The caller's headers follow the fixed ones in the order given, then the blank
// line and the body.
TEST(UpnpHttpRequest, LinesInTheirOrderWithCrLf) {
  pm::HttpTarget t = pm::http_target("http://192.168.1.1:5000/ctl/IPConn");
  EXPECT_EQ(pm::http_request("GET", t, {}, ""),
            "GET /ctl/IPConn HTTP/1.1\r\nHost: 192.168.1.1:5000\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(pm::http_request("POST", t, {{"A", "1"}, {"B", "two"}}, "body"),
            "POST /ctl/IPConn HTTP/1.1\r\nHost: 192.168.1.1:5000\r\nConnection: close\r\nContent-Length: 4\r\n"
            "A: 1\r\nB: two\r\n\r\nbody");
}

// A relative control URL is joined to the root of the host, not to the directory of the
// description: `ctl` with `/a/b/desc.xml` gives `/ctl`. An absolute one may name another port than
// the location does.
TEST(UpnpControlUrl, RelativeFormsJoinTheLocationsHostAbsoluteStaysAsItIs) {
  struct Case {
    const char* location;
    const char* control;
    const char* expected;
  };
  const Case cases[] = {
      {"http://192.168.1.1:5000/rootDesc.xml", "ctl/IPConn", "http://192.168.1.1:5000/ctl/IPConn"},
      {"http://192.168.1.1:5000/rootDesc.xml", "/ctl/IPConn", "http://192.168.1.1:5000/ctl/IPConn"},
      {"http://192.168.1.1:5000/rootDesc.xml", "http://192.168.1.1:6000/ctl", "http://192.168.1.1:6000/ctl"},
      {"http://192.168.1.1:5000", "/ctl", "http://192.168.1.1:5000/ctl"},
      {"http://192.168.1.1/a/b/desc.xml", "ctl", "http://192.168.1.1/ctl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    EXPECT_EQ(pm::absolute_control_url(c.location, c.control), c.expected);
  }
}

// The order of preference is WANIPConnection:2, then WANIPConnection:1, then WANPPPConnection:1.
// Each of the first two checks puts the less preferred service first in the description, so
// picking by position would fail.
TEST(UpnpService, PreferenceOrderWinsOverTheOrderOfTheDescription) {
  const std::string ppp = "urn:schemas-upnp-org:service:WANPPPConnection:1";
  const std::string ip1 = "urn:schemas-upnp-org:service:WANIPConnection:1";
  const std::string ip2 = "urn:schemas-upnp-org:service:WANIPConnection:2";
  auto svc = [](const std::string& type, const std::string& url) {
    return "<service><serviceType>" + type + "</serviceType><controlURL>" + url + "</controlURL></service>";
  };
  // Joins type and URL in one string, so a URL paired with the wrong service type shows up as
  // well.
  auto pick = [](const std::string& d) {
    auto c = pm::pick_service(d);
    return c ? c->service + " " + c->control_url : std::string("none");
  };
  EXPECT_EQ(pick(svc(ppp, "/ppp") + svc(ip1, "/ip1")), ip1 + " /ip1");
  EXPECT_EQ(pick(svc(ip1, "/ip1") + svc(ip2, "/ip2")), ip2 + " /ip2");
  EXPECT_EQ(pick(svc(ppp, "/ppp")), ppp + " /ppp");
  // The first controlURL after the service type, even one of a later service.
  EXPECT_EQ(pick("<serviceType>" + ip1 + "</serviceType>" + svc(ppp, "/ppp")), ip1 + " /ppp");
  // A type without any controlURL after it gives way to the next type.
  EXPECT_EQ(pick(svc(ppp, "/ppp") + "<serviceType>" + ip1 + "</serviceType>"), ppp + " /ppp");
  // A service outside the preference list is not a fallback, even when it has a control URL.
  EXPECT_EQ(pick(svc("urn:schemas-upnp-org:service:Layer3Forwarding:1", "/l3f")), "none");
}

TEST(UpnpWire, SearchDatagramByteForByte) {
  const std::string d = pm::ssdp_search_datagram();
  EXPECT_EQ(d,
            "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\n"
            "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n\r\n");
  EXPECT_EQ(d.size(), 137u);
}

// The service type must be the same in the envelope's `xmlns:u` and in the SOAPAction header,
// where a "#" joins it to the action and quotes enclose both.
TEST(UpnpWire, SoapEnvelopeHeadersAndArgumentsByteForByte) {
  const std::string svc = "urn:schemas-upnp-org:service:WANIPConnection:1";
  EXPECT_EQ(pm::soap_envelope(svc, "GetExternalIPAddress", ""),
            "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
            "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:GetExternalIPAddress "
            "xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\"></u:GetExternalIPAddress></s:Body>"
            "</s:Envelope>");
  pm::Headers h = pm::soap_headers(svc, "AddPortMapping");
  // Stops the test here on a wrong count, before the entries are indexed below.
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0], (std::pair<std::string, std::string>{"Content-Type", "text/xml; charset=\"utf-8\""}));
  EXPECT_EQ(h[1], (std::pair<std::string, std::string>{
                      "SOAPAction", "\"urn:schemas-upnp-org:service:WANIPConnection:1#AddPortMapping\""}));
  // The external port comes first, then the internal one; swapping them would still compile, hence
  // the different values 40001 and 40000. The lease is written as a plain number of seconds.
  EXPECT_EQ(pm::add_port_mapping_args(40001, 40000, {192, 168, 1, 20}, 1800s),
            "<NewRemoteHost></NewRemoteHost><NewExternalPort>40001</NewExternalPort><NewProtocol>UDP</NewProtocol>"
            "<NewInternalPort>40000</NewInternalPort><NewInternalClient>192.168.1.20</NewInternalClient>"
            "<NewEnabled>1</NewEnabled><NewPortMappingDescription>Mavu Remote</NewPortMappingDescription>"
            "<NewLeaseDuration>1800</NewLeaseDuration>");
  // Deleting names the mapping by the same three elements that open the arguments for adding it,
  // with the external port and not the internal one.
  EXPECT_EQ(pm::delete_port_mapping_args(40001),
            "<NewRemoteHost></NewRemoteHost><NewExternalPort>40001</NewExternalPort><NewProtocol>UDP</NewProtocol>");
}

// The header name must match whole: neither `AL` nor `X-Location` counts as LOCATION. Lines may
// end in a bare LF, the value is trimmed, and the first of several LOCATION lines wins.
TEST(UpnpWire, SsdpLocationAnyCaseAndBlanksBeforeTheColon) {
  struct Case {
    const char* answer;
    const char* expected;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nLOCATION: http://192.168.1.1:5000/rootDesc.xml\r\n\r\n",
       "[http://192.168.1.1:5000/rootDesc.xml]"},
      {"HTTP/1.1 200 OK\r\nlOcAtIoN  :   http://192.168.1.1/d.xml  \r\n\r\n", "[http://192.168.1.1/d.xml]"},
      {"HTTP/1.1 200 OK\nLocation:http://192.168.1.1/d.xml\n", "[http://192.168.1.1/d.xml]"},
      {"HTTP/1.1 200 OK\r\nST: x\r\nAL: http://192.168.1.1/\r\n\r\n", "none"},
      {"HTTP/1.1 200 OK\r\nX-Location: http://1.2.3.4/\r\nLOCATION: http://192.168.1.1/a\r\nLOCATION: b\r\n",
       "[http://192.168.1.1/a]"},
      {"", "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(show(pm::ssdp_location(c.answer)), c.expected);
  }
}

}  // namespace

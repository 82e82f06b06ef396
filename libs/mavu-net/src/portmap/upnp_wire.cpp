// The parts of UPnP IGD that read what a router sends: SSDP answers, HTTP
// answers and the few XML elements of descriptions and SOAP answers.
#include <algorithm>
#include <cctype>
#include <string>
#include <utility>

#include "mavu_base/utf8.hpp"
#include "mavu_net/portmap_wire.hpp"

namespace mavu_net::portmap {
namespace {

std::string trimmed(std::string_view s) { return std::string(mavu_base::utf8::trim_white_space(s)); }

// The host part of an http:// URL (up to the next "/" or the end).
std::string_view host_part(std::string_view url) {
  std::string_view rest = url.substr(std::string_view("http://").size());
  return rest.substr(0, rest.find('/'));
}

}  // namespace

// ---------------------------------------------------------------- tag_text

std::optional<std::string> tag_text(std::string_view text, std::string_view name) {
  std::size_t pos = 0;
  for (;;) {
    std::size_t open = text.find('<', pos);
    if (open == std::string_view::npos) return std::nullopt;
    std::size_t close = text.find('>', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view tag = text.substr(open + 1, close - open - 1);
    std::size_t colon = tag.rfind(':');
    std::string_view local = colon == std::string_view::npos ? tag : tag.substr(colon + 1);
    if (local == name) {
      // The text ends at the next closing tag of any name, so this suits elements that hold plain
      // text and no children.
      std::size_t end = text.find("</", close + 1);
      if (end == std::string_view::npos) return std::nullopt;
      return trimmed(text.substr(close + 1, end - close - 1));
    }
    pos = close + 1;
  }
}

// ---------------------------------------------------------------- http answers

HttpAnswer http_answer(std::string_view raw) {
  // The split works on the converted copy, so that offsets and views all refer to one string;
  // conversion can change the length of the raw bytes.
  std::string text = mavu_base::utf8::lossy(raw);
  std::size_t blank = text.find("\r\n\r\n");
  std::string_view head = std::string_view(text).substr(0, blank);
  // Without a blank line the whole answer is head and the body is empty. The test is needed
  // because npos + 4 would wrap round to 3.
  std::string body_text = blank == std::string::npos ? std::string() : text.substr(blank + 4);
  // The status is the second white-space-separated word of the head.
  std::string status;
  {
    std::size_t i = head.find_first_not_of(" \t\r\n");
    if (i != std::string_view::npos) {
      i = head.find_first_of(" \t\r\n", i);
      if (i != std::string_view::npos) {
        i = head.find_first_not_of(" \t\r\n", i);
        // "HTTP/1.1 200 OK" gives "200". A head with fewer than two words leaves the status empty,
        // which http() treats as a failure.
        if (i != std::string_view::npos) status = std::string(head.substr(i, head.find_first_of(" \t\r\n", i) - i));
      }
    }
  }
  return HttpAnswer{std::move(status), std::move(body_text)};
}

// ---------------------------------------------------------------- ssdp

std::string ssdp_search_datagram() {
  return "M-SEARCH * HTTP/1.1\r\n"
         "HOST: 239.255.255.250:1900\r\n"
         "MAN: \"ssdp:discover\"\r\n"
         "MX: 1\r\n"
         "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
         "\r\n";
}

std::optional<std::string> ssdp_location(std::string_view answer) {
  std::string text = mavu_base::utf8::lossy(answer);
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // A last line without a newline is still read; rest then becomes empty and ends the loop.
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Splits at the first colon, so the colons inside the URL stay in the value.
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = trimmed(line.substr(0, colon));
    // Header names are case-insensitive. The unsigned char parameter keeps bytes above 127 from
    // reaching tolower as negative values.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (name == "location") return trimmed(line.substr(colon + 1));
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- the description

std::optional<UpnpControl> pick_service(std::string_view description) {
  for (std::string_view service : kUpnpServices) {
    std::size_t at = description.find(service);
    if (at == std::string_view::npos) continue;
    if (auto url = tag_text(description.substr(at), "controlURL")) return UpnpControl{*url, std::string(service)};
  }
  return std::nullopt;
}

std::string absolute_control_url(std::string_view location, std::string_view control_url) {
  if (control_url.starts_with("http://")) return std::string(control_url);
  std::string host = location.starts_with("http://") ? std::string(host_part(location)) : std::string();
  std::string out = "http://" + host;
  if (!control_url.starts_with('/')) out += "/";
  out.append(control_url);
  return out;
}

}  // namespace mavu_net::portmap

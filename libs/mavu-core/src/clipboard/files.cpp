/*
 * Converts between local paths and the text/uri-list format in which the clipboard carries files.
 * Outgoing paths go through resolve_files, which makes them absolute, and then file_uri, which
 * percent-encodes their bytes. Incoming lists are split by file_paths_of_uri_list, and local_path
 * decodes or rejects each entry. Entries that cannot be used are skipped without an error, so a
 * result may be shorter than its input, or empty.
 */
#include <cctype>
#include <optional>
#include <system_error>

#include "mavu_base/utf8.hpp"
#include "mavu_core/clipboard_backend.hpp"

namespace mavu_core::clipboard {

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The decoded path of one URI line, when it names a local file.
std::optional<std::filesystem::path> local_path(std::string_view uri) {
  constexpr std::string_view scheme = "file://";
  // Keeps the indexing in the loop below within the view.
  if (uri.size() < scheme.size()) return std::nullopt;
  for (size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(uri[i])) != scheme[i]) return std::nullopt;
  uri.remove_prefix(scheme.size());
  auto slash = uri.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto host = uri.substr(0, slash);
  if (!host.empty() && host != "localhost") return std::nullopt;  // another machine's file
  auto rest = uri.substr(slash);
  // A query or fragment is not part of the path.
  if (auto cut = rest.find_first_of("?#"); cut != std::string_view::npos) rest = rest.substr(0, cut);
  std::string path;
  path.reserve(rest.size());
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (c == '%') {
      // Both digits must be there: "/%4" has i = 1 and size 3, so the second is missing and the
      // whole URI is refused.
      if (i + 2 >= rest.size()) return std::nullopt;
      int hi = hex_value(rest[i + 1]), lo = hex_value(rest[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // Checked after decoding, so "%00" is refused like a raw zero byte, which would cut the path
    // short in system calls.
    if (c == '\0') return std::nullopt;
    path.push_back(c);
  }
  return std::filesystem::path(std::move(path));
}

}  // namespace

std::vector<std::filesystem::path> resolve_files(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::filesystem::path> out;
  for (auto& p : paths) {
    std::error_code ec;
    // canonical() needs an existing file and follows symlinks, so missing files fail here and the
    // result can differ from the path passed in.
    auto canon = std::filesystem::canonical(p, ec);
    if (ec) continue;
    if (!mavu_base::utf8::valid(canon.native())) continue;
    out.push_back(std::move(canon));
  }
  return out;
}

std::string file_uri(const std::filesystem::path& absolute) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  // Unsigned, so bytes above 127 still give valid indexes into kHex: 0xC3 becomes %C3.
  for (unsigned char c : absolute.native()) {
    if (unreserved(c) || c == '/') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::vector<std::filesystem::path> file_paths_of_uri_list(std::string_view list) {
  std::vector<std::filesystem::path> out;
  while (!list.empty()) {
    auto nl = list.find('\n');
    auto line = list.substr(0, nl);
    list = nl == std::string_view::npos ? std::string_view{} : list.substr(nl + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    // A line starting with # is a comment in text/uri-list.
    if (line.empty() || line.front() == '#') continue;
    if (auto p = local_path(line)) out.push_back(std::move(*p));
  }
  return out;
}

}  // namespace mavu_core::clipboard

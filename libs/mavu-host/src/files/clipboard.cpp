// Which staged files a controller's clipboard list may name, and how files
// copied on this computer are offered to the controller.
#include <algorithm>
#include <system_error>

#include "mavu_base/error.hpp"
#include "mavu_host/files.hpp"

namespace mavu_host::files {

namespace {

// Whether `p` lies inside `dir`, component by component.
bool inside(const fs::path& p, const fs::path& dir) {
  auto a = p.begin();
  for (auto b = dir.begin(); b != dir.end(); ++b) {
    if (b->empty()) continue;  // a trailing separator
    if (a == p.end() || *a != *b) return false;
    ++a;
  }
  return true;
}

bool accepted(const std::string& text) {
  try {
    (void)local_path(text);
    return true;
  } catch (const mavu_base::Error&) {
    return false;
  }
}

}  // namespace

std::vector<fs::path> staged_clipboard_paths(const std::vector<std::string>& texts,
                                             const std::optional<fs::path>& stage) {
  std::vector<fs::path> out;
  if (!stage) return out;
  for (const auto& text : texts) {
    if (!accepted(text)) continue;
    fs::path p(text);
    if (!inside(p, *stage)) continue;
    if (std::any_of(p.begin(), p.end(), [](const fs::path& c) { return c == ".."; })) continue;
    std::error_code ec;
    (void)fs::status(p, ec);
    if (ec) continue;
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<fs::path> staged_clipboard_paths(const std::vector<std::string>& texts) {
  return staged_clipboard_paths(texts, clipboard_stage());
}

std::vector<mavu_proto::RemoteEntry> clipboard_items(const std::vector<std::string>& paths,
                                                     const std::optional<fs::path>& stage, std::size_t limit) {
  std::vector<mavu_proto::RemoteEntry> out;
  for (const auto& text : paths) {
    if (out.size() >= limit) break;
    const fs::path p(text);
    // What the controller pasted is never offered back to it.
    if (stage && inside(p, *stage)) continue;
    std::error_code ec;
    const auto st = fs::status(p, ec);
    if (ec) continue;
    if (!accepted(text)) continue;
    mavu_proto::RemoteEntry e;
    // No ordinary last component ("/", "/a/b/", "/a/.."): an empty name.
    const auto last = p.filename();
    e.name = last == "." || last == ".." ? std::string() : last.string();
    e.path = text;
    e.is_dir = fs::is_directory(st);
    if (!e.is_dir) {
      const auto size = fs::file_size(p, ec);
      e.size = ec ? 0 : size;
    }
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace mavu_host::files

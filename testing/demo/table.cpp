#include "table.hpp"

#include <algorithm>
#include <sstream>

namespace mavu_demo {

const std::vector<std::string>& capability_rows() {
  static const std::vector<std::string> rows = {"watch",    "sound",   "typing",    "files",
                                                "terminal", "forward", "clipboard", "viewers"};
  return rows;
}

std::optional<std::vector<std::string>> parse_only(const std::string& list, std::string& error) {
  std::vector<bool> picked(capability_rows().size(), false);
  std::istringstream in(list);
  std::string name;
  bool any = false;
  while (std::getline(in, name, ',')) {
    if (name.empty()) continue;
    const auto& all = capability_rows();
    const auto it = std::find(all.begin(), all.end(), name);
    if (it == all.end()) {
      error = "unknown row \"" + name + "\"";
      return std::nullopt;
    }
    picked[static_cast<size_t>(it - all.begin())] = true;
    any = true;
  }
  if (!any) {
    error = "no row named";
    return std::nullopt;
  }
  std::vector<std::string> out;
  for (size_t i = 0; i < picked.size(); ++i)
    if (picked[i]) out.push_back(capability_rows()[i]);
  return out;
}

Table::Table(const std::vector<std::string>& names) {
  for (const auto& n : names) rows_.push_back(Row{n, Mark::NotReached, {}});
}

Row* Table::find(const std::string& name) {
  for (auto& r : rows_)
    if (r.name == name) return &r;
  return nullptr;
}

const Row* Table::find(const std::string& name) const {
  for (const auto& r : rows_)
    if (r.name == name) return &r;
  return nullptr;
}

bool Table::has(const std::string& name) const { return find(name) != nullptr; }

void Table::set(const std::string& name, Mark mark, std::string detail) {
  if (Row* r = find(name)) {
    r->mark = mark;
    r->detail = std::move(detail);
  }
}

bool Table::pending(const std::string& name) const {
  const Row* r = find(name);
  return r && r->mark == Mark::NotReached;
}

void Table::fail_pending(std::string detail) {
  for (auto& r : rows_) {
    if (r.mark == Mark::NotReached) {
      r.mark = Mark::Failed;
      r.detail = std::move(detail);
      return;
    }
  }
}

std::vector<std::string> Table::failures() const {
  std::vector<std::string> out;
  for (const auto& r : rows_)
    if (r.mark == Mark::Failed || r.mark == Mark::NotReached) out.push_back(r.name);
  return out;
}

std::string Table::render() const {
  std::ostringstream out;
  auto line = [&](const std::string& name, const char* mark, const std::string& detail) {
    std::string n = name;
    n.resize(std::max<size_t>(n.size(), 10), ' ');
    std::string m = mark;
    if (!detail.empty()) m.resize(std::max<size_t>(m.size(), 10), ' ');
    out << "  " << n << " " << m << (detail.empty() ? "" : " " + detail) << "\n";
  };
  for (const auto& r : rows_) {
    switch (r.mark) {
      case Mark::Ok: line(r.name, "ok", r.detail); break;
      case Mark::Failed: line(r.name, "FAILED", r.detail); break;
      case Mark::NotShown: line(r.name, "not shown", r.detail); break;
      case Mark::NotReached: line(r.name, "FAILED", "not reached: the run stopped before it"); break;
    }
  }
  const auto failed = failures();
  std::string names;
  for (const auto& f : failed) names += (names.empty() ? "" : ", ") + f;
  line("result", failed.empty() ? "ok" : "FAILED", failed.empty() ? "" : names);
  return out.str();
}

}  // namespace mavu_demo

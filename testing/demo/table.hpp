#pragma once
// The demo's "what happened" table: one row per step, each ok, failed with
// what went wrong, or not shown with the reason; `--only` picks which of the
// capability rows run.
#include <optional>
#include <string>
#include <vector>

namespace mavu_demo {

enum class Mark {
  Ok,
  Failed,
  NotShown,    // this host cannot show it here; the reason says why (no failure)
  NotReached,  // the run stopped before this row (a failure)
};

struct Row {
  std::string name;
  Mark mark = Mark::NotReached;
  std::string detail;
};

// The capability rows, in the order the demo runs them.
const std::vector<std::string>& capability_rows();

// "files,terminal" as the rows it names, in the demo's order; nullopt and
// `error` set when a name is unknown or the list is empty.
std::optional<std::vector<std::string>> parse_only(const std::string& list, std::string& error);

class Table {
 public:
  // The rows shown, in this order; each starts as not reached.
  explicit Table(const std::vector<std::string>& names);

  bool has(const std::string& name) const;
  // Sets a row's outcome; a name not in the table is ignored.
  void set(const std::string& name, Mark mark, std::string detail);
  void ok(const std::string& name, std::string detail) { set(name, Mark::Ok, std::move(detail)); }
  void failed(const std::string& name, std::string detail) { set(name, Mark::Failed, std::move(detail)); }
  void not_shown(const std::string& name, std::string detail) { set(name, Mark::NotShown, std::move(detail)); }
  // Still not reached: nothing set it yet.
  bool pending(const std::string& name) const;
  // The first row not reached yet failed with `detail` (where a run stopped).
  void fail_pending(std::string detail);

  // The rows that failed or were not reached, in order.
  std::vector<std::string> failures() const;
  // The table as printed, ending with the "result" row.
  std::string render() const;

 private:
  Row* find(const std::string& name);
  const Row* find(const std::string& name) const;
  std::vector<Row> rows_;
};

}  // namespace mavu_demo

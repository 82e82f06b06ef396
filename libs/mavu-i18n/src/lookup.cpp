#include "lookup.hpp"

namespace mavu_i18n::detail {
namespace {

using mavu_proto::text::NamedArg;
using mavu_proto::text::Text;

class VectorBundles final : public BundleSet {
 public:
  explicit VectorBundles(const std::vector<mavu_fluent::Bundle>& b) : b_(b) {}
  std::size_t size() const override { return b_.size(); }
  const mavu_fluent::Bundle& at(std::size_t index) const override { return b_[index]; }

 private:
  const std::vector<mavu_fluent::Bundle>& b_;
};

// The message for `id` with a value, in bundle `*index` or else in English
// (then `*index` becomes 0); null when neither has it. Only the bundles
// looked at are built.
const mavu_fluent::Message* find(const BundleSet& b, std::string_view id, std::size_t* index) {
  if (b.size() == 0) return nullptr;
  if (*index >= b.size()) *index = 0;
  if (const mavu_fluent::Message* m = b.at(*index).message(id); m && m->value) return m;
  if (*index == 0) return nullptr;
  *index = 0;
  if (const mavu_fluent::Message* m = b.at(0).message(id); m && m->value) return m;
  return nullptr;
}

std::string format_found(const BundleSet& b, const mavu_fluent::Message& m, const std::vector<NamedArg>& args,
                         std::size_t index) {
  std::vector<mavu_fluent::Arg> fargs;
  fargs.reserve(args.size());
  for (const auto& [name, arg] : args) {
    if (const std::string* s = arg.as_str()) {
      fargs.push_back({name, *s});
    } else if (const int64_t* n = arg.as_num()) {
      // Numbers reach the formatter as doubles: beyond 2^53 precision is lost.
      fargs.push_back({name, static_cast<double>(*n)});
    } else if (const Text* t = arg.as_text()) {
      // A nested text follows the outer one, into English when it fell back.
      fargs.push_back({name, format_text(b, *t, index)});
    }
  }
  // Formatting problems leave placeholders in the output; nothing to report.
  return b.at(index).format(*m.value, fargs);
}

}  // namespace

LazyBundles::LazyBundles(std::size_t count, Build build)
    : count_(count), build_(std::move(build)), slots_(std::make_unique<Slot[]>(count)) {}

const mavu_fluent::Bundle& LazyBundles::at(std::size_t index) const {
  Slot& s = slots_[index];
  // A build that throws leaves the slot empty for the next caller to retry.
  std::call_once(s.once, [&] {
    s.bundle.emplace(build_(index));
    s.ready.store(true, std::memory_order_release);
  });
  return *s.bundle;
}

bool LazyBundles::built(std::size_t index) const {
  return index < count_ && slots_[index].ready.load(std::memory_order_acquire);
}

std::string format_text(const BundleSet& bundles, const Text& text, std::size_t index) {
  if (text.key.empty()) return text.plain_string();
  const mavu_fluent::Message* m = find(bundles, text.key, &index);
  if (!m) {
    for (const auto& [name, arg] : text.args)
      if (name == "fallback" && arg.as_str()) return *arg.as_str();
    return text.key;
  }
  return format_found(bundles, *m, text.args, index);
}

std::string tr(const BundleSet& bundles, std::size_t index, std::string_view id,
               const std::vector<NamedArg>& args) {
  const mavu_fluent::Message* m = find(bundles, id, &index);
  if (!m) return std::string(id);
  return format_found(bundles, *m, args, index);
}

std::string format_text(const std::vector<mavu_fluent::Bundle>& bundles, const Text& text, std::size_t index) {
  return format_text(VectorBundles(bundles), text, index);
}

std::string tr(const std::vector<mavu_fluent::Bundle>& bundles, std::size_t index, std::string_view id,
               const std::vector<NamedArg>& args) {
  return tr(VectorBundles(bundles), index, id, args);
}

}  // namespace mavu_i18n::detail

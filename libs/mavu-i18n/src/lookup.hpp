#pragma once
// Formatting against an explicit set of bundles: what format_text and tr do
// on the process-wide catalogues, open to tests with catalogues of their own.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mavu_fluent/fluent.hpp"
#include "mavu_proto/text.hpp"

namespace mavu_i18n::detail {

// Bundles by index, bundle 0 being English.
class BundleSet {
 public:
  virtual ~BundleSet() = default;
  virtual std::size_t size() const = 0;
  virtual const mavu_fluent::Bundle& at(std::size_t index) const = 0;
};

// Bundles each built the first time it is asked for, from any thread: a
// process that speaks one language never parses the other eleven. A bundle
// once built stays, at the same address, for the set's lifetime.
class LazyBundles final : public BundleSet {
 public:
  using Build = std::function<mavu_fluent::Bundle(std::size_t index)>;
  LazyBundles(std::size_t count, Build build);

  std::size_t size() const override { return count_; }
  const mavu_fluent::Bundle& at(std::size_t index) const override;
  bool built(std::size_t index) const;

 private:
  struct Slot {
    std::once_flag once;
    std::optional<mavu_fluent::Bundle> bundle;
    std::atomic<bool> ready{false};
  };
  std::size_t count_;
  Build build_;
  std::unique_ptr<Slot[]> slots_;
};

// The process-wide catalogues, one bundle per entry of LANGUAGES.
const LazyBundles& catalogues();

std::string format_text(const BundleSet& bundles, const mavu_proto::text::Text& text, std::size_t index);
std::string tr(const BundleSet& bundles, std::size_t index, std::string_view id,
               const std::vector<mavu_proto::text::NamedArg>& args);

// The same on bundles all built already.
std::string format_text(const std::vector<mavu_fluent::Bundle>& bundles, const mavu_proto::text::Text& text,
                        std::size_t index);
std::string tr(const std::vector<mavu_fluent::Bundle>& bundles, std::size_t index, std::string_view id,
               const std::vector<mavu_proto::text::NamedArg>& args);

}  // namespace mavu_i18n::detail

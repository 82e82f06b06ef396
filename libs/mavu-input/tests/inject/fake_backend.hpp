/*
 * Stands in for the platform so tests can check what would be posted. Each call becomes one value
 * appended to a shared Record, which also supplies the display list the injector asks for. Posts
 * of different kinds share one vector, so their relative order is kept.
 */
#pragma once
// A backend that records what the injector posts.
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "mavu_input/inject_backend.hpp"

namespace mavu_input::test {

struct KeyPost {
  std::uint16_t code;
  bool down;
  std::uint64_t flags;
  bool operator==(const KeyPost&) const = default;
};
struct ScrollPost {
  std::int32_t vertical, horizontal;
  bool operator==(const ScrollPost&) const = default;
};
struct TextPost {
  std::u16string units;
  bool down;
  bool operator==(const TextPost&) const = default;
};
using Post = std::variant<KeyPost, MouseEvent, ScrollPost, TextPost>;

// Shared with the test, so it can still be read after the injector has destroyed its backend.
struct Record {
  std::vector<Rect> displays;
  std::vector<Post> posts;
  std::size_t asked_max = 0;
};

class FakeBackend final : public InjectBackend {
 public:
  explicit FakeBackend(std::shared_ptr<Record> r) : r_(std::move(r)) {}
  std::vector<Rect> active_displays(std::size_t max) override {
    r_->asked_max = max;
    auto d = r_->displays;
    if (d.size() > max) d.resize(max);
    return d;
  }
  void key(std::uint16_t code, bool down, std::uint64_t flags) override { r_->posts.emplace_back(KeyPost{code, down, flags}); }
  void mouse(const MouseEvent& e) override { r_->posts.emplace_back(e); }
  // The flags are not recorded, so scroll tests cannot check modifiers.
  void scroll_pixels(std::int32_t v, std::int32_t h, std::uint64_t) override { r_->posts.emplace_back(ScrollPost{v, h}); }
  void unicode(std::span<const char16_t> units, bool down) override {
    // Copied, because the span may point at a buffer that lives only during the call.
    r_->posts.emplace_back(TextPost{std::u16string(units.begin(), units.end()), down});
  }

 private:
  std::shared_ptr<Record> r_;
};

}  // namespace mavu_input::test

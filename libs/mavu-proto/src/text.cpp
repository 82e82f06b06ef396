#include "mavu_proto/text.hpp"

#include <atomic>
#include <ostream>

namespace mavu_proto::text {

namespace {
// Filled once, never emptied: the renderer lives for the rest of the process.
std::atomic<const Renderer*> g_renderer{nullptr};
thread_local bool t_ui = false;
}  // namespace

Text Text::plain(std::string s) {
  Text t;
  t.args.emplace_back("text", Arg(std::move(s)));
  return t;
}

std::string Text::plain_string() const {
  if (!key.empty() || args.empty()) return {};
  const std::string* s = args.front().second.as_str();
  return s ? *s : std::string();
}

bool set_renderer(Renderer r) {
  if (!r) return false;
  auto* fresh = new Renderer(std::move(r));
  const Renderer* expected = nullptr;
  if (g_renderer.compare_exchange_strong(expected, fresh, std::memory_order_release,
                                         std::memory_order_relaxed))
    return true;
  delete fresh;
  return false;
}

bool has_renderer() { return g_renderer.load(std::memory_order_acquire) != nullptr; }

std::string render(const Text& t, Lang lang) {
  if (t.key.empty()) {
    if (!t.args.empty())
      if (const std::string* s = t.args.front().second.as_str()) return *s;
    return {};
  }
  if (const Renderer* r = g_renderer.load(std::memory_order_acquire)) return (*r)(t, lang);
  return render_fallback(t, lang);
}

std::string render_fallback(const Text& t, Lang lang) {
  std::string out = t.key;
  for (const auto& [name, arg] : t.args) {
    if (name == "fallback") continue;
    out += ' ';
    out += name;
    out += '=';
    switch (arg.kind()) {
      case Arg::kStr: out += *arg.as_str(); break;
      case Arg::kNum: out += std::to_string(*arg.as_num()); break;
      case Arg::kText: out += render(*arg.as_text(), lang); break;
    }
  }
  return out;
}

bool ui_flag() { return t_ui; }
void detail::set_ui_flag(bool on) { t_ui = on; }
Lang current_lang() { return t_ui ? Lang::Ui : Lang::English; }

std::string to_string(const Text& t) { return render(t, current_lang()); }

std::ostream& operator<<(std::ostream& os, const Text& t) {
  // Width and fill are not applied to texts; like any insertion, this one
  // uses up the width so it does not carry over to the next value.
  std::string s = to_string(t);
  os.width(0);
  return os.write(s.data(), static_cast<std::streamsize>(s.size()));
}

// ---- errors

std::shared_ptr<const TextPayload> text_payload(Text t) { return std::make_shared<const TextPayload>(std::move(t)); }

const Text* text_of(const mavu_base::ErrorLink& link) {
  auto* p = dynamic_cast<const TextPayload*>(link.payload.get());
  return p ? &p->text() : nullptr;
}

TextError::TextError(Text t) : mavu_base::Error(text_payload(std::move(t))) {}

const Text& TextError::text() const {
  // The root was made from a Text and the chain only grows at the outside.
  return *text_of(root());
}

}  // namespace mavu_proto::text

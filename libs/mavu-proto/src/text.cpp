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

// ---- JSON

nlohmann::ordered_json to_json_value(const Text& t) {
  nlohmann::ordered_json args = nlohmann::ordered_json::array();
  for (const auto& [name, arg] : t.args) {
    nlohmann::ordered_json v = nlohmann::ordered_json::object();
    switch (arg.kind()) {
      case Arg::kStr: v["Str"] = *arg.as_str(); break;
      case Arg::kNum: v["Num"] = *arg.as_num(); break;
      case Arg::kText: v["Text"] = to_json_value(*arg.as_text()); break;
    }
    args.push_back(nlohmann::ordered_json::array({name, std::move(v)}));
  }
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["key"] = t.key;
  j["args"] = std::move(args);
  return j;
}

std::string to_json_string(const Text& t) {
  // Invalid UTF-8 from outside bytes is written as U+FFFD: writing a text never fails.
  return mavu_base::json::write(to_json_value(t));
}

void to_json(nlohmann::ordered_json& j, const Text& t) { j = to_json_value(t); }

namespace {

namespace mj = mavu_base::json;

constexpr std::string_view kArgKinds[] = {"Str", "Num", "Text"};

Arg read_arg_value(const mj::Value& v, mj::Where w) {
  if (!v.is_object()) mj::fail_at(v, mj::fault::invalid_type(v.unexpected(), "enum Arg"), w);
  const auto& ms = v.members();
  if (ms.size() != 1) mj::fail_at(v, mj::fault::invalid_length(ms.size(), "enum Arg with one member"), w);
  const mj::Member& m = ms.front();
  if (m.key == "Str") return Arg(mj::get_string(m.value, w));
  if (m.key == "Num") return Arg(mj::get_i64(m.value, w));
  if (m.key == "Text") return Arg(text_from_json(m.value, w));
  mj::fail_at(m.key_end, mj::fault::unknown_variant(m.key, kArgKinds), w);
}

std::vector<NamedArg> read_args(const mj::Value& a, mj::Where w) {
  if (!a.is_array()) mj::fail_at(a, mj::fault::invalid_type(a.unexpected(), "a sequence"), w);
  std::vector<NamedArg> out;
  out.reserve(a.array().size());
  for (const mj::Value& e : a.array()) {
    if (!e.is_array()) mj::fail_at(e, mj::fault::invalid_type(e.unexpected(), "a tuple of size 2"), w);
    if (e.array().size() != 2) mj::fail_at(e, mj::fault::invalid_length(e.array().size(), "a tuple of size 2"), w);
    out.emplace_back(mj::get_string(e.array()[0], w), read_arg_value(e.array()[1], w));
  }
  return out;
}

}  // namespace

Text text_from_json(const mj::Value& v, mj::Where w) {
  Text t;
  if (v.is_array()) {
    const auto& a = v.array();
    if (a.size() != 2) mj::fail_at(v, mj::fault::invalid_length(a.size(), "struct Text with 2 elements"), w);
    t.key = mj::get_string(a[0], w);
    t.args = read_args(a[1], w);
    return t;
  }
  mj::read_members(v, "struct Text",
                   {mj::field("key", t.key),
                    mj::field_by("args", [&](const mj::Value& a, mj::Where ww) { t.args = read_args(a, ww); })},
                   w);
  return t;
}

std::optional<Text> optional_text_from_json(const mj::Value& v, mj::Where w) {
  if (v.is_null()) return std::nullopt;
  return text_from_json(v, w);
}

Text text_from_json_string(std::string_view json) { return text_from_json(mj::parse(json)); }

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

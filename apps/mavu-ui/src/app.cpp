/*
 * Turns agent events, window events and timer checks into one prompt card at a time, or no window
 * at all. handle() updates the approvals and the status, and sync_window() picks the card from
 * them and shows, sizes or hides the window. render() then draws a pass, whose buttons queue
 * requests and drop the answered entry, and calls sync_window() again. A pass also measures the
 * card into card_height, from which the window's height is set, so a pass has to run before a
 * window is placed. about_to_wait() handles what depends on time: releasing the drawing state,
 * launching the main app and taking snapshots.
 */
#include "mavu_ui/app.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <png.h>

#include <charconv>
#include <cmath>
#include <iostream>

#include "mavu_base/error.hpp"
#include "mavu_base/utf8.hpp"
#include "mavu_i18n/i18n.hpp"

namespace mavu_ui {

namespace ipc = mavu_proto::ipc;
using namespace std::chrono_literals;

// gui is made in the body, not the initialiser list: it is declared before deps_, so an
// initialiser for it would run while deps_ is still unbuilt.
App::App(AppDeps deps, RequestTx requests_tx) : requests(std::move(requests_tx)), deps_(std::move(deps)) {
  gui = new_context(mavu_i18n::current(), deps_.env, deps_.root);
  if (!deps_.lock_probe) deps_.lock_probe = LockProbe::create(mavu_base::tool::Runner::from_env(deps_.env), deps_.env);
}

std::ostream& App::err() const { return deps_.err ? *deps_.err : std::cerr; }

// The result is dropped, so the callers take an answered entry off their lists whether or not the
// request was queued.
void App::send(ipc::IpcRequest r) { (void)requests.send(std::move(r)); }

// ---------------------------------------------------------------- events

void App::resumed() {
  if (graphics) return;
  try {
    // Made into a local first: when this throws, graphics stays empty and the methods that test it
    // return early.
    auto w = deps_.make_window();
    w->set_title(mavu_i18n::tr("brand"));
    graphics.emplace();
    graphics->window = std::move(w);
  } catch (const mavu_base::Error& e) {
    err() << "graphics init failed: " << e.to_string() << "\n" << std::flush;
    exit_requested = true;
    return;
  }
  // Events may have been handled before there was a window; their card is shown now.
  sync_window();
}

void App::handle(UserEv ev) {
  const auto now = deps_.clock->now();
  if (auto* a = std::get_if<UserEv::Agent>(&ev.v)) {
    if (auto* st = std::get_if<ipc::event::Status>(&a->event)) {
      const auto& loc = st->info.locale;
      // The outer optional is empty until the first status arrives, so that status applies its
      // locale even when it names none.
      if (!applied_locale || *applied_locale != loc) {
        mavu_i18n::set_locale(loc.value_or(""), deps_.env);
        install_fonts(*gui, mavu_i18n::current(), deps_.root);
        if (graphics) graphics->window->set_title(mavu_i18n::tr("brand"));
        applied_locale = loc;
      }
      // The herald compares the new status with the old one, so this has to come before the move
      // below, which overwrites the old and empties the new.
      herald.status(st->info, status, now);
      status = std::move(st->info);
    } else if (auto* r = std::get_if<ipc::event::ApprovalRequest>(&a->event)) {
      // A repeated request number replaces its earlier entry and goes to the back with a new
      // arrival time, so its countdown starts again at 30 s.
      std::erase_if(approvals, [&](const Approval& x) { return x.request == r->request; });
      approvals.push_back({r->request, r->name, r->device_id, r->code, r->what, now});
    } else if (auto* c = std::get_if<ipc::event::ApprovalClosed>(&a->event)) {
      std::erase_if(approvals, [&](const Approval& x) { return x.request == c->request; });
    }
  } else if (auto* c = std::get_if<UserEv::Connected>(&ev.v)) {
    // Without a connection no closing event can arrive for these prompts, so they are dropped. The
    // applied locale stays until a status brings another.
    if (!c->up) {
      approvals.clear();
      status = ipc::StatusInfo{};
    }
  } else if (auto* l = std::get_if<UserEv::Locked>(&ev.v)) {
    lock_override = l->locked;
  }
  sync_window();
  if (graphics) graphics->window->request_redraw();
}

// Closing the window counts as denying the approval on show. With card reset to none,
// sync_window() sees whatever is still waiting as a change and shows the window again for it.
void App::close_requested() {
  if (!graphics) return;
  if (card == Card::approval && !approvals.empty()) {
    const uint64_t id = approvals.front().request;
    send(ipc::cmd::Deny{id});
    std::erase_if(approvals, [&](const Approval& x) { return x.request == id; });
  }
  card = Card::none;
  graphics->window->hide();
  sync_window();
}

void App::resized(int w, int h) {
  // A side of zero leaves nothing to draw.
  if (!graphics || w == 0 || h == 0) return;
  graphics->window->request_redraw();
}

// Acts only when the kind of card changes. A second approval behind the first, or a longer name,
// leaves card as it is; render() corrects the height in those cases.
void App::sync_window() {
  if (!graphics) return;
  const Card sel = select_card(approvals, status);
  if (sel == card) return;
  card = sel;
  // In snapshot mode the window stays hidden; about_to_wait() draws the chosen card off-screen.
  if (deps_.env.get("MAVU_UI_SNAPSHOT")) return;
  Window& w = *graphics->window;
  if (sel == Card::none) {
    w.hide();
    graphics->hidden_at = deps_.clock->now();
    return;
  }
  // Mesa's software drawable takes the window's size when it is first drawn
  // to, and follows later resizes only while the window is mapped: a window
  // with a drawing state is shown first and then resized.
  graphics->hidden_at.reset();
  // Measures the card without the window's input. The height of 2000 leaves room for any wrapping,
  // and since nothing is uploaded, a newly baked atlas stays marked for render() to upload.
  for (int i = 0; i < 2; ++i) pass(360, 2000, w.scale(), false, false);
  const bool drawn_before = w.has_gpu();
  // The 40 is the padding that ui() sets, 20 points above and 20 below the card.
  if (!drawn_before) place(w, card_height + 40);
  try {
    ensure_gpu();
  } catch (const mavu_base::Error& e) {
    err() << "graphics init failed: " << e.to_string() << "\n" << std::flush;
    return;
  }
  w.show();
  if (drawn_before) place(w, card_height + 40);
  w.request_attention();
  w.request_redraw();
}

// Cancels a pending release, then creates the drawing state if there is none. The panel's context
// is made current first because the ImGui backends attach to the current one.
void App::ensure_gpu() {
  if (!graphics) return;
  graphics->hidden_at.reset();
  if (graphics->window->has_gpu()) return;
  gui->make_current();
  gui->system_theme = window_theme(deps_.env);
  graphics->window->ensure_gpu(gui->system_theme);
  gui->atlas_changed = true;  // a fresh renderer has no atlas yet
}

// Collects the earliest time at which something is due. With a window hidden at 10 s and a release
// after 5 s, the wake is 15 s; a launch held back by the lock at 12 s brings it forward to 13 s.
WaitPlan App::about_to_wait() {
  WaitPlan plan;
  const auto now = deps_.clock->now();
  // Snapshot mode returns in every branch, so it neither releases the drawing state nor starts the
  // main app.
  if (auto path = deps_.env.get("MAVU_UI_SNAPSHOT")) {
    if (!graphics) return plan;
    sync_window();
    if (card == Card::none) return plan;
    try {
      ensure_gpu();
    } catch (const mavu_base::Error& e) {
      err() << "graphics init failed: " << e.to_string() << "\n" << std::flush;
      plan.exit = exit_requested = true;
      return plan;
    }
    snapshot(*path);
    plan.exit = true;
    return plan;
  }
  if (graphics && graphics->window->has_gpu() && card == Card::none) {
    auto& g = *graphics;
    // close_requested() hides the window without noting the time, so the delay starts here in that
    // case.
    if (!g.hidden_at) g.hidden_at = now;
    if (now - *g.hidden_at >= deps_.release_after) {
      // The order matters: the renderer is shut down against the context it was attached to, and
      // only then is that context replaced. The new one has an unbaked atlas, which the next pass
      // fills.
      gui->make_current();
      g.window->release_gpu();
      g.hidden_at.reset();
      gui = new_context(mavu_i18n::current(), deps_.env, deps_.root);
    } else {
      plan.wake = *g.hidden_at + deps_.release_after;
    }
  }
  if (!herald.pending.empty()) {
    if (launch_allowed(lock_override, *deps_.lock_probe)) {
      start_app(herald, deps_.env, err(), deps_.start);
    } else {
      // The lock is polled once a second while sessions are pending. An earlier release time is
      // kept.
      auto t = now + 1s;
      if (!plan.wake || t < *plan.wake) plan.wake = t;
    }
  }
  return plan;
}

// ---------------------------------------------------------------- placing

void place(Window& window, float h) {
  window.set_inner_size(360, h);
  auto m = window.monitor();
  if (!m) return;
  const double s = m->scale;
  const double wpx = std::round(s * m->w), hpx = std::round(s * m->h);
  const double ox = std::round(m->x * s), oy = std::round(m->y * s);
  const int x = static_cast<int>(ox + std::trunc((wpx - 360 * s) / 2));
  const int y = static_cast<int>(oy + std::trunc((hpx - h * s - 32 * s) / 2));
  window.set_outer_position(x, y);
}

// ---------------------------------------------------------------- drawing

namespace {
ImU32 col(int r, int g, int b) { return IM_COL32(r, g, b, 255); }
}  // namespace

// The rounding makes the cleared area match the card's fill exactly: 0.5 becomes 128/255, not 0.5.
// Alpha is fixed at 1.
std::array<float, 4> App::clear_colour() const {
  const ImVec4 c = gui->style().Colors[ImGuiCol_WindowBg];
  // Through 8 bits, as the card's frame is filled.
  auto q = [](float v) { return std::round(v * 255.f) / 255.f; };
  return {q(c.x), q(c.y), q(c.z), 1.f};
}

// The catalogue part is kept per language tag and rebuilt when the tag changes; the live texts are
// added on each call. A card text left out here may have no glyph in the atlas, so a new message
// key or field has to be added here too.
GlyphSet App::glyphs() const {
  auto* self = const_cast<App*>(this);
  const std::string tag(mavu_i18n::current());
  if (self->glyph_tag_ != tag || self->catalogue_glyphs_.empty()) {
    GlyphSet g;
    // The placeholders are filled with empty text, since only the fixed words are wanted; the
    // names and ids come from the live lists below.
    for (const char* k : {"prompt-request-control", "prompt-request-view", "prompt-request-files",
                          "prompt-request-console", "prompt-request-ports", "prompt-login-title"})
      add_glyphs(g, mavu_i18n::tr(k, {{"name", ""}}));
    add_glyphs(g, mavu_i18n::tr("prompt-peer-id", {{"id", ""}}));
    for (const char* k : {"prompt-view-to-control", "prompt-confirm-code", "prompt-accept", "prompt-login-not-you",
                          "prompt-login-locked", "ui-allow", "ui-deny", "kind-control", "kind-view", "kind-console",
                          "kind-ports"})
      add_glyphs(g, mavu_i18n::tr(k));
    // Each number is formatted in full because a language may word the message differently for
    // different numbers.
    for (int64_t n = 0; n <= 30; ++n) {
      add_glyphs(g, mavu_i18n::tr("prompt-auto-deny", {{"seconds", n}}));
      add_glyphs(g, mavu_i18n::tr("prompt-more-requests", {{"count", n}}));
    }
    for (char c = '0'; c <= '9'; ++c) g.insert(static_cast<ImWchar>(c));
    for (ImWchar c : {0x00AB, 0x2018, 0x201C, 0x201E, 0x300C, 0x300E}) g.insert(c);
    self->catalogue_glyphs_ = std::move(g);
    self->glyph_tag_ = tag;
  }
  GlyphSet g = catalogue_glyphs_;
  for (const auto& a : approvals) {
    add_glyphs(g, a.name);
    add_glyphs(g, a.device_id);
    add_glyphs(g, a.code);
    add_glyphs(g, a.what);
  }
  // The count shown is one less than the list's size, so 31 approvals give 30, which the loop
  // above covered, and 32 give 31, the first one it did not.
  if (approvals.size() > 31)
    add_glyphs(g, mavu_i18n::tr("prompt-more-requests", {{"count", static_cast<int64_t>(approvals.size() - 1)}}));
  for (const auto& r : status.login_requests) add_glyphs(g, r.name);
  return g;
}

// The draw data belongs to the ImGui context and is valid until the next pass. With platform input
// the backend sets the display size, so w and h go unused.
ImDrawData* App::pass(float w, float h, float scale, bool platform_input, bool upload) {
  gui->make_current();
  // Comes before NewFrame(), because ImGui locks the atlas for the length of a frame.
  gui->ensure_atlas(glyphs(), scale);
  // The mark is cleared only after a real upload, so passes without a renderer or with `upload`
  // false leave it for a later one.
  if (upload && gui->atlas_changed && graphics && graphics->window->has_gpu()) {
    graphics->window->upload_atlas();
    gui->atlas_changed = false;
  }
  ImGuiIO& io = ImGui::GetIO();
  if (platform_input && graphics && graphics->window->has_gpu()) {
    graphics->window->new_frame();
  } else {
    io.DisplaySize = ImVec2(w, h);
    io.DisplayFramebufferScale = ImVec2(scale, scale);
    io.DeltaTime = 1.f / 60.f;
  }
  ImGui::GetStyle() = gui->style();
  // ui() sets this again if the card needs more frames; a value left from the last card would keep
  // the redraws going.
  repaint_in.reset();
  ImGui::NewFrame();
  ui();
  ImGui::Render();
  return ImGui::GetDrawData();
}

// Fills the display with one borderless window and measures the card as the distance the cursor
// moved.
void App::ui() {
  const ImGuiIO& io = ImGui::GetIO();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(io.DisplaySize);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(20, 20));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::Begin("##card", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNav);
  const float y0 = ImGui::GetCursorPosY();
  const bool approval = card == Card::approval && !approvals.empty();
  const bool login = !approval && card == Card::login && !status.login_requests.empty();
  // With no vertical spacing the card's height is the plain sum of its rows and spaces. One
  // approval with a code and one-row texts takes 24+4+12+16+13+8+26+20+32 = 155 points, hence a
  // window of 195.
  if (approval || login) ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
  if (approval) approval_ui();
  if (login) login_ui();
  // Read while the card's zero spacing is still pushed. With no card the style's own spacing is
  // subtracted from nothing, and render() ignores a height that is not above 0.
  card_height = ImGui::GetCursorPosY() - y0 - ImGui::GetStyle().ItemSpacing.y;
  if (approval || login) ImGui::PopStyleVar();
  ImGui::End();
  ImGui::PopStyleVar(3);
}

namespace {
// Judged by the red of the window background in the style that pass() has just installed, so the
// inks follow the theme.
bool dark() { return ImGui::GetStyle().Colors[ImGuiCol_WindowBg].x < 0.5f; }
ImU32 strong_ink() { return dark() ? col(236, 237, 239) : col(26, 28, 32); }
ImU32 muted_ink() { return dark() ? col(169, 174, 184) : col(90, 96, 107); }

// Scripts written without spaces (Han, kana, Hangul, full-width forms) may
// break between any two characters; ImGui's own wrapping breaks only at spaces.
bool cjk(char32_t c) {
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF00 && c <= 0xFFEF);
}
// Opening brackets and quotes, which should not be left alone at the end of a row.
bool no_break_after(char32_t c) {
  return c == 0x300C || c == 0x300E || c == 0xFF08 || c == 0x3010 || c == 0x3008 || c == 0x300A || c == 0x201C ||
         c == 0x2018 || c == 0x00AB;
}
// Closing marks, sentence punctuation and the like, which should not start a row.
bool no_break_before(char32_t c) {
  switch (c) {
    case 0x3001: case 0x3002: case 0xFF0C: case 0xFF0E: case 0x300D: case 0x300F: case 0xFF09: case 0x3011:
    case 0x3009: case 0x300B: case 0xFF01: case 0xFF1F: case 0xFF1A: case 0xFF1B: case 0x30FC: case 0x30FB:
    case 0x201D: case 0x2019: case 0x00BB: case ':': case ',': case '.': case '!': case '?': case ';':
      return true;
    default:
      return false;
  }
}

struct Row {
  std::size_t begin, end;  // bytes of the text, trailing spaces left out
};

// Rows of `text` at `size` points: the first at most `first` wide, the rest `width`.
std::vector<Row> wrap(ImFont* font, float size, std::string_view text, float first, float width) {
  // Glyph advances are in baked pixels: a font baked at 24 and drawn at 12 gives 0.5.
  const float k = size / font->FontSize;
  auto adv = [&](char32_t c) {
    return (c < 0x10000 ? font->GetCharAdvance(static_cast<ImWchar>(c)) : font->FallbackAdvanceX) * k;
  };
  std::vector<Row> rows;
  auto push = [&](std::size_t b, std::size_t e) {
    while (e > b && text[e - 1] == ' ') --e;
    rows.push_back({b, e});
  };
  constexpr std::size_t none = std::string_view::npos;
  std::size_t row_begin = 0, brk_end = none, brk_next = 0;
  float x = 0, x_after_brk = 0;  // row width; width since brk_next
  char32_t prev = 0;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    std::size_t n = mavu_base::utf8::decode(text, i, c);
    // An undecodable byte counts as one replacement character, so the loop still moves on.
    if (n == 0) n = 1, c = 0xFFFD;
    if (c == '\n') {
      push(row_begin, i);
      i += n;
      row_begin = i, x = 0, brk_end = none, prev = 0;
      continue;
    }
    if (c == ' ') {
      // A leading space is no break, as it would leave an empty row. A space never starts a new
      // row itself; it may overhang, and push() trims it.
      if (i > row_begin) brk_end = i, brk_next = i + n, x_after_brk = 0;
      x += adv(c);
      prev = c;
      i += n;
      continue;
    }
    if (i > row_begin && prev != ' ' && (cjk(prev) || cjk(c)) && !no_break_after(prev) && !no_break_before(c))
      brk_end = i, brk_next = i, x_after_brk = 0;
    const float a = adv(c);
    // The second test lets a character wider than the whole row stand alone instead of wrapping
    // for ever.
    if (x + a > (rows.empty() ? first : width) && i > row_begin) {
      // A word longer than the row has no break to go back to, so it is split before this
      // character.
      if (brk_end == none) brk_end = i, brk_next = i, x_after_brk = 0;
      push(row_begin, brk_end);
      row_begin = brk_next, x = x_after_brk, brk_end = none;
    }
    x += a;
    x_after_brk += a;
    prev = c;
    i += n;
  }
  if (row_begin < text.size()) push(row_begin, text.size());
  return rows;
}

// A wrapped text run, `line` points per row, the first row starting `indent` left of the edge.
void text_rows(ImFont* font, float size, float line, ImU32 colour, const std::string& text, float indent = 0) {
  const float width = std::max(1.f, ImGui::GetContentRegionAvail().x);
  // The first row starts further left by `indent`, so it gets that much more width and both kinds
  // of row end at the same right edge.
  const auto rows = wrap(font, size, text, width + indent, width);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  for (std::size_t r = 0; r < rows.size(); ++r)
    dl->AddText(font, size, ImVec2(pos.x - (r == 0 ? indent : 0), pos.y + r * line + (line - size) / 2), colour,
                text.data() + rows[r].begin, text.data() + rows[r].end);
  // The draw list does not move the cursor, so the rows are reserved here. Empty text still takes
  // one row.
  ImGui::Dummy(ImVec2(width, std::max<std::size_t>(rows.size(), 1) * line));
}

void label(ImFont* font, float size, ImU32 colour, const std::string& text) {
  text_rows(font, size, size, colour, text);
}

void space(float h) { ImGui::Dummy(ImVec2(0, h)); }

}  // namespace

// Hangs an opening quote to the left by the blank before its ink, so that the ink meets the edge.
// X0 is in baked pixels: 16 at a font size of 32 gives an indent of 8 points. A mark missing from
// the font gives none.
void App::title(const std::string& text) {
  ImFont* f = gui->fonts.strong16;
  float indent = 0;
  char32_t cp = 0;
  if (!text.empty() && mavu_base::utf8::decode(text, 0, cp) && is_opening_mark(cp))
    if (const ImFontGlyph* g = f->FindGlyphNoFallback(static_cast<ImWchar>(cp)))
      indent = std::max(0.f, g->X0 * (16 / f->FontSize));
  text_rows(f, 16, 24, strong_ink(), text, indent);
}

// Lays out from the right edge: primary, a gap of 8, deny, then the countdown in what is left.
// From x = 20 and 320 wide, buttons of 80 and 72 start at 260 and 180, and the countdown gets 180
// - 12 - 20 = 148, cut with an ellipsis if longer.
std::pair<bool, bool> App::button_row(const std::optional<std::string>& primary, const std::string& deny,
                                      const std::optional<std::string>& countdown_text) {
  const ImVec2 origin = ImGui::GetCursorPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const float strip = 32;
  const ImGuiStyle& st = ImGui::GetStyle();
  ImGui::PushFont(gui->fonts.text14);
  auto size_of = [&](const std::string& t) {
    ImVec2 ts = ImGui::CalcTextSize(t.c_str());
    return ImVec2(std::max(ts.x + 2 * st.FramePadding.x, 72.f), std::max(ts.y + 2 * st.FramePadding.y, 32.f));
  };
  float x = origin.x + width;
  bool primary_clicked = false, deny_clicked = false;
  if (primary) {
    ImVec2 sz = size_of(*primary);
    x -= sz.x;
    ImGui::SetCursorPos(ImVec2(x, origin.y + (strip - sz.y) / 2));
    const ImVec4 fill(47 / 255.f, 123 / 255.f, 245 / 255.f, 1);
    // The same fill for all three states, so the button does not change colour under the pointer.
    ImGui::PushStyleColor(ImGuiCol_Button, fill);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, fill);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, fill);
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 8);
    // ImGui hides what follows "##" but uses it in the id, which keeps the two buttons apart even
    // if their labels are equal.
    primary_clicked = ImGui::Button((*primary + "##primary").c_str(), sz);
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(4);
    x -= 8;
  }
  {
    ImVec2 sz = size_of(deny);
    x -= sz.x;
    ImGui::SetCursorPos(ImVec2(x, origin.y + (strip - sz.y) / 2));
    deny_clicked = ImGui::Button((deny + "##deny").c_str(), sz);
  }
  ImGui::PopFont();
  if (countdown_text) {
    const float w = std::max(0.f, x - 12 - origin.x);
    ImGui::PushFont(gui->fonts.text12);
    const float lh = ImGui::GetTextLineHeight();
    const ImVec2 wp = ImGui::GetWindowPos();
    // The text goes straight to the draw list, which takes screen coordinates, so the window's
    // position and scroll are applied by hand.
    const ImVec2 a(wp.x + origin.x - ImGui::GetScrollX(), wp.y + origin.y - ImGui::GetScrollY() + (strip - lh) / 2);
    const ImVec2 b(a.x + w, a.y + lh);
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(muted_ink()));
    const char* t = countdown_text->c_str();
    ImGui::RenderTextEllipsis(ImGui::GetWindowDrawList(), a, b, b.x, b.x, t, t + countdown_text->size(), nullptr);
    ImGui::PopStyleColor();
    ImGui::PopFont();
  }
  // Placing the buttons moved the cursor; going back and reserving one strip makes the row count
  // as exactly 32 points.
  ImGui::SetCursorPos(origin);
  ImGui::Dummy(ImVec2(width, strip));
  return {primary_clicked, deny_clicked};
}

void App::approval_ui() {
  // A copy, because the entry is erased below while its number is still needed.
  const Approval a = approvals.front();
  const int64_t seconds = countdown(a.received, deps_.clock->now());
  title(mavu_i18n::tr(title_key(a.what), {{"name", a.name}}));
  space(4);
  label(gui->fonts.text12, 12, muted_ink(), mavu_i18n::tr("prompt-peer-id", {{"id", a.device_id}}));
  space(16);
  if (!a.code.empty()) {
    label(gui->fonts.text13, 13, muted_ink(), mavu_i18n::tr("prompt-confirm-code"));
    space(8);
    label(gui->fonts.mono26, 26, strong_ink(), group3(a.code));
  } else {
    label(gui->fonts.text13, 13, muted_ink(), mavu_i18n::tr("prompt-view-to-control"));
  }
  if (approvals.size() >= 2) {
    space(8);
    label(gui->fonts.text12, 12, muted_ink(),
          mavu_i18n::tr("prompt-more-requests", {{"count", static_cast<int64_t>(approvals.size() - 1)}}));
  }
  space(20);
  auto [accept, deny] =
      button_row(mavu_i18n::tr("prompt-accept"), mavu_i18n::tr("ui-deny"), mavu_i18n::tr("prompt-auto-deny", {{"seconds", seconds}}));
  // If both were clicked in one pass, deny wins. The entry goes at once without waiting for the
  // agent. A countdown at zero sends nothing from here.
  if (accept || deny) {
    if (deny)
      send(ipc::cmd::Deny{a.request});
    else
      send(ipc::cmd::Approve{a.request});
    std::erase_if(approvals, [&](const Approval& x) { return x.request == a.request; });
  }
  // Any value below the 5 s that render() tests makes it ask for another frame, which keeps the
  // countdown moving.
  repaint_in = std::chrono::milliseconds(500);
}

// While locked there is no allow button, so `yes` stays false and the only answer that can be sent
// is a denial. The request is erased from the held status, which the agent's next status replaces.
void App::login_ui() {
  const ipc::LoginRequest r = status.login_requests.front();
  title(mavu_i18n::tr("prompt-login-title", {{"name", r.name}}));
  space(4);
  label(gui->fonts.text12, 12, muted_ink(), mavu_i18n::tr("prompt-login-not-you"));
  const bool locked = login_locked(deps_.env.get("APPDATA"));
  if (locked) label(gui->fonts.text12, 12, muted_ink(), mavu_i18n::tr("prompt-login-locked"));
  space(20);
  std::optional<std::string> allow;
  if (!locked) allow = mavu_i18n::tr("ui-allow");
  auto [yes, no] = button_row(allow, mavu_i18n::tr("ui-deny"), std::nullopt);
  if (yes || no) {
    send(ipc::cmd::AnswerLogin{r.id, !no});
    std::erase_if(status.login_requests, [&](const ipc::LoginRequest& x) { return x.id == r.id; });
  }
}

void App::render() {
  if (!graphics || !graphics->window->has_gpu()) return;
  Window& w = *graphics->window;
  const float s = w.scale();
  ImDrawData* d = pass(0, 0, s, true, true);
  w.draw(d, clear_colour());
  if (repaint_in && *repaint_in < 5s) w.request_redraw();
  // A button held down needs the frame that sees it released, whatever else happens.
  if (ImGui::IsAnyItemActive()) w.request_redraw();
  if (card != Card::none && card_height > 0) {
    auto px = w.inner_size_pixels();
    const float wp = px[0] / s, hp = px[1] / s;
    // Half a point of tolerance absorbs whole-pixel sizes: 244 pixels at scale 1.25 are 195.2
    // points, close enough to 195 not to be resized on every frame.
    if (std::fabs(wp - 360) > 0.5f || std::fabs(hp - (card_height + 40)) > 0.5f) {
      place(w, card_height + 40);
      w.request_redraw();
    }
  }
  // A click in this pass may have emptied the list or left the other kind of card, so the choice
  // is made again.
  sync_window();
}

float snapshot_scale(const mavu_base::Env& env) {
  auto v = env.get("MAVU_UI_SCALE");
  if (!v) return 2;
  float f = 0;
  auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), f);
  // The whole value has to be a number: "1.5" gives 1.5, while "1.5x", "0", "inf" and "nan" give
  // 2.
  if (ec != std::errc() || p != v->data() + v->size() || !std::isfinite(f) || !(f > 0)) return 2;
  return f;
}

void App::snapshot(const std::string& path) {
  exit_requested = true;
  const float s = snapshot_scale(deps_.env);
  const int width = static_cast<int>(std::lround(360 * s));
  float h = 200;
  Image img;
  try {
    // Draws until the height settles, at least three and at most six times. A card of 155 points
    // is drawn at 200, then 195, then 195 again, where it stops; at scale 2 that image is 720 ×
    // 390 pixels.
    for (int n = 0;; ++n) {
      ImDrawData* d = pass(360, h, s, false, true);
      img = graphics->window->draw_offscreen(d, width, static_cast<int>(std::lround(h * s)), clear_colour());
      if (n == 5) break;
      const float h2 = card_height + 40;
      if (n >= 2 && std::fabs(h2 - h) <= 0.5f) break;
      h = h2;
    }
    write_image(path, img);
  } catch (const mavu_base::Error& e) {
    err() << "snapshot failed: " << e.to_string() << "\n" << std::flush;
  }
}

void write_image(const std::string& path, const Image& image) {
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  std::string ext;
  // A dot in a directory name does not count: "out.d/shot" has no extension. Case is ignored, so
  // "shot.PNG" passes.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) ext = path.substr(dot + 1);
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext != "png")
    throw mavu_base::Error("the image format could not be determined from the path \"" + path + "\"");
  png_image pi{};
  pi.version = PNG_IMAGE_VERSION;
  pi.width = static_cast<png_uint_32>(image.width);
  pi.height = static_cast<png_uint_32>(image.height);
  pi.format = PNG_FORMAT_RGBA;
  // The stride is four 8-bit components per pixel, matching rows without gaps.
  if (!png_image_write_to_file(&pi, path.c_str(), 0, image.rgba.data(), image.width * 4, nullptr)) {
    std::string why = pi.message;
    png_image_free(&pi);
    throw mavu_base::Error(why).context("writing " + path);
  }
}

}  // namespace mavu_ui

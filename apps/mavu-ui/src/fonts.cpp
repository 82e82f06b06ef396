/*
 * Finds fonts for a language, decides the theme and keeps the ImGui font atlas in step with the
 * text shown. Font files go through a process-wide cache, and a plan orders the faces that could
 * be read into fallback lists. Installing a plan just marks the context; the atlas is rebuilt by
 * the next ensure_atlas call, which should come before text with new characters is drawn. The
 * atlas borrows the cached file bytes and the context's glyph ranges, so both must stay in place
 * while it is built.
 */
#include "mavu_ui/fonts.hpp"

#include <fcntl.h>
#include <imgui_freetype.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <mutex>

#include "mavu_base/utf8.hpp"

namespace mavu_ui {

// ---------------------------------------------------------------- files

namespace {

// Owns one mapping and unmaps it when the last shared pointer goes, so spans from bytes() must not
// outlive the object.
class Mapped final : public FileBytes {
 public:
  Mapped(void* p, std::size_t n) : p_(p), n_(n) {}
  ~Mapped() override { munmap(p_, n_); }
  std::span<const unsigned char> bytes() const override { return {static_cast<const unsigned char*>(p_), n_}; }

 private:
  void* p_;
  std::size_t n_;
};

class Loaded final : public FileBytes {
 public:
  explicit Loaded(std::vector<unsigned char> b) : b_(std::move(b)) {}
  std::span<const unsigned char> bytes() const override { return b_; }

 private:
  std::vector<unsigned char> b_;
};

// The mutex guards both the list and the counter. Entries are never removed, which keeps font
// bytes valid for atlases that point into them.
struct FileCache {
  std::mutex mu;
  std::vector<std::pair<std::filesystem::path, std::shared_ptr<const FileBytes>>> files;
  std::size_t loads = 0;
};

FileCache& cache() {
  static FileCache* c = new FileCache;  // outlives every context, never destroyed
  return *c;
}

// Maps the file where possible and otherwise reads it into memory, which also covers empty files
// and things that cannot be mapped. An empty file thus gives an object with no bytes, while null
// means that opening or reading failed. A mapping stays valid after the descriptor is closed.
std::shared_ptr<const FileBytes> load(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  std::shared_ptr<const FileBytes> out;
  struct stat st {};
  if (fstat(fd, &st) == 0 && st.st_size > 0) {
    void* p = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (p != MAP_FAILED) out = std::make_shared<Mapped>(p, static_cast<std::size_t>(st.st_size));
  }
  if (!out) {
    std::vector<unsigned char> all;
    std::array<unsigned char, 65536> buf;
    for (;;) {
      ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n < 0) {
        // A signal may interrupt the read before any data arrives; that is not a failure.
        if (errno == EINTR) continue;
        ::close(fd);
        return nullptr;
      }
      if (n == 0) break;
      all.insert(all.end(), buf.data(), buf.data() + n);
    }
    out = std::make_shared<Loaded>(std::move(all));
  }
  ::close(fd);
  return out;
}

}  // namespace

// The lock is held during the load, so two threads asking for the same path cannot load it twice.
// Failures are not remembered, and a later call tries the disk again.
std::shared_ptr<const FileBytes> read_file(const std::filesystem::path& path) {
  auto& c = cache();
  std::lock_guard lk(c.mu);
  for (const auto& [p, b] : c.files)
    if (p == path) return b;
  auto b = load(path);
  if (!b) return nullptr;
  c.files.emplace_back(path, b);
  ++c.loads;
  return b;
}

std::size_t read_file_loads() {
  std::lock_guard lk(cache().mu);
  return cache().loads;
}

// ---------------------------------------------------------------- choice

std::vector<FontCandidate> font_candidates(std::string_view tag, const mavu_base::Root& root) {
  // Debian's fonts: Noto Sans for Latin, Cyrillic and Vietnamese; the Noto
  // Sans CJK collections, whose faces are JP 0, KR 1, SC 2, TC 3 (fc-scan);
  // DejaVu Sans as the wide last resort.
  const auto cjk_dir = root.path("/usr/share/fonts/opentype/noto");
  const auto noto_dir = root.path("/usr/share/fonts/truetype/noto");
  const auto dejavu = root.path("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  // Simplified Chinese is the default face for any tag not named below, Latin-script languages
  // included.
  int face = 2;
  if (tag == "ja") face = 0;
  if (tag == "ko") face = 1;
  if (tag == "zh-Hant") face = 3;
  const bool han = tag == "zh-Hant" || tag == "ja" || tag == "ko";
  std::vector<FontCandidate> out = {
      {"cjk", cjk_dir / "NotoSansCJK-Regular.ttc", face},
      {"cjk-strong", cjk_dir / "NotoSansCJK-Bold.ttc", face},
      {"latin", noto_dir / "NotoSans-Regular.ttf", 0},
      {"latin-strong", noto_dir / "NotoSans-Bold.ttf", 0},
  };
  // The Japanese, Korean and Traditional faces come first for their languages; the Simplified face
  // then fills in characters they lack.
  if (han) out.push_back({"cjk-han", cjk_dir / "NotoSansCJK-Regular.ttc", 2});
  out.push_back({"unicode", dejavu, 0});
  return out;
}

// The pointer leads into faces and dies when that vector changes. Null means the family's file
// could not be read.
const FontFace* FontPlan::face(std::string_view family) const {
  for (const auto& f : faces)
    if (f.family == family) return &f;
  return nullptr;
}

// Builds the lists from readable files alone, so each name in them has a face and add_merged need
// not check. Order is priority. With just DejaVu Sans present, the three lists each hold "unicode"
// and nothing else.
FontPlan plan_fonts(std::string_view tag, const mavu_base::Root& root) {
  FontPlan plan;
  for (auto& c : font_candidates(tag, root))
    if (auto bytes = read_file(c.file)) plan.faces.push_back({c.family, std::move(bytes), c.face});
  if (plan.face("latin")) plan.proportional.push_back("latin");
  for (const char* f : {"cjk", "cjk-han", "unicode"}) {
    if (!plan.face(f)) continue;
    plan.proportional.push_back(f);
    plan.monospace.push_back(f);
  }
  for (const char* f : {"latin-strong", "cjk-strong"})
    if (plan.face(f)) plan.strong.push_back(f);
  // The regular faces follow the bold ones, so a character without a bold form is still drawn.
  plan.strong.insert(plan.strong.end(), plan.proportional.begin(), plan.proportional.end());
  return plan;
}

// ---------------------------------------------------------------- theme

ThemePref theme_pref(const mavu_base::Env& env) {
  auto v = env.get("MAVU_THEME");
  if (v == std::optional<std::string>("dark")) return ThemePref::dark;
  if (v == std::optional<std::string>("light")) return ThemePref::light;
  return ThemePref::system;
}

std::optional<Theme> window_theme(const mavu_base::Env& env) {
  switch (theme_pref(env)) {
    case ThemePref::dark: return Theme::dark;
    case ThemePref::light: return Theme::light;
    case ThemePref::system: break;
  }
  return std::nullopt;  // X11 has no window theme to report
}

namespace {
ImVec4 rgb(int r, int g, int b) { return ImVec4(r / 255.f, g / 255.f, b / 255.f, 1.f); }
}  // namespace

// Sets metrics and a few colours over a stock palette; colours not assigned here keep their ImGui
// values. The spacing is in unscaled units, like the font sizes before ensure_atlas multiplies
// them.
void install_style(ImGuiStyle& s, bool light) {
  s.ItemSpacing = ImVec2(8, 8);
  s.FramePadding = ImVec2(14, 6);
  s.FrameRounding = 8;
  s.FrameBorderSize = 0;
  s.WindowBorderSize = 0;
  s.WindowRounding = 0;
  auto bg = light ? rgb(255, 255, 255) : rgb(33, 35, 41);
  auto idle = light ? rgb(230, 232, 237) : rgb(46, 47, 54);
  auto hot = light ? rgb(218, 221, 228) : rgb(58, 60, 68);
  s.Colors[ImGuiCol_WindowBg] = bg;
  s.Colors[ImGuiCol_ChildBg] = bg;
  s.Colors[ImGuiCol_Button] = idle;
  s.Colors[ImGuiCol_FrameBg] = idle;
  s.Colors[ImGuiCol_ButtonHovered] = hot;
  s.Colors[ImGuiCol_ButtonActive] = hot;
  s.Colors[ImGuiCol_FrameBgHovered] = hot;
  s.Colors[ImGuiCol_FrameBgActive] = hot;
}

// ---------------------------------------------------------------- context

Gui::Gui() : ctx(ImGui::CreateContext()) {
  ImGui::SetCurrentContext(ctx);
  // Null names keep ImGui from writing its settings and log files to the working directory.
  ImGui::GetIO().IniFilename = nullptr;
  ImGui::GetIO().LogFilename = nullptr;
  ImGui::StyleColorsLight(&light);
  ImGui::StyleColorsDark(&dark);
}

Gui::~Gui() {
  if (ImGui::GetCurrentContext() == ctx) ImGui::SetCurrentContext(nullptr);
  ImGui::DestroyContext(ctx);
}

// A forced preference wins; otherwise the reported system theme counts, and light when there is
// none.
Theme Gui::theme() const {
  switch (pref) {
    case ThemePref::dark: return Theme::dark;
    case ThemePref::light: return Theme::light;
    case ThemePref::system: break;
  }
  return system_theme.value_or(Theme::light);
}

void Gui::make_current() const { ImGui::SetCurrentContext(ctx); }

// A byte that does not decode is skipped alone, so the text after it still counts. Control
// characters and code points above 0xFFFF are left out; the latter would not fit a 16-bit ImWchar.
void add_glyphs(GlyphSet& set, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    std::size_t n = mavu_base::utf8::decode(text, i, cp);
    if (n == 0) {
      ++i;
      continue;
    }
    if (cp >= 0x20 && cp <= 0xFFFF) set.insert(static_cast<ImWchar>(cp));
    i += n;
  }
}

namespace {
// Glyph ranges in the form ImGui keeps pointers to: pairs, then 0.
std::vector<ImWchar> ranges_of(const GlyphSet& set) {
  std::vector<ImWchar> r;
  // Joins neighbours into runs, which needs the set in ascending order: 0x41, 0x42, 0x43, 0x50
  // becomes 0x41, 0x43, 0x50, 0x50, 0.
  for (auto it = set.begin(); it != set.end();) {
    ImWchar lo = *it, hi = *it;
    for (++it; it != set.end() && *it == hi + 1; ++it) hi = *it;
    r.push_back(lo);
    r.push_back(hi);
  }
  r.push_back(0);
  return r;
}

// The first family creates the font and the others merge into it. ImGui keeps the glyph it already
// has, so earlier families win and later ones fill gaps. An empty list gives ImGui's built-in
// font, so the result is usable even with no font files.
ImFont* add_merged(ImFontAtlas* atlas, const FontPlan& plan, const std::vector<std::string>& list, float px,
                   const ImWchar* ranges) {
  ImFont* font = nullptr;
  for (const auto& family : list) {
    const FontFace* f = plan.face(family);
    ImFontConfig cfg;
    cfg.FontDataOwnedByAtlas = false;  // the bytes belong to the file cache
    cfg.FontNo = f->face;
    cfg.MergeMode = font != nullptr;
    cfg.OversampleH = cfg.OversampleV = 1;
    auto bytes = f->bytes->bytes();
    ImFont* added = atlas->AddFontFromMemoryTTF(const_cast<unsigned char*>(bytes.data()),
                                                static_cast<int>(bytes.size()), px, &cfg, ranges);
    if (!font) font = added;
  }
  if (!font) {
    ImFontConfig cfg;
    cfg.SizePixels = px;
    font = atlas->AddFontDefault(&cfg);
  }
  return font;
}
}  // namespace

// Returns at once when the needed characters are baked and neither plan nor scale has changed, so
// it is cheap to call often. Otherwise it rebuilds the whole atlas, as glyphs are not added to a
// finished one.
void Gui::ensure_atlas(const GlyphSet& need, float scale) {
  bool missing = false;
  for (ImWchar c : need)
    if (!baked.contains(c)) {
      missing = true;
      break;
    }
  if (!missing && !plan_changed && baked_scale == scale) return;
  make_current();
  GlyphSet all = baked;  // never drop what was shown once: texts come back
  all.insert(need.begin(), need.end());
  for (ImWchar c = 0x20; c < 0x7F; ++c) all.insert(c);
  all.insert(0x2026);  // the countdown's ellipsis
  all.insert(0xFFFD);
  // The ranges live in the context because ImGui stores the pointer and reads it during Build; a
  // local vector would have to outlast that call.
  ranges = ranges_of(all);
  GlyphSet mono = {0x20, 0x2026, 0xFFFD};
  for (ImWchar c = 0x20; c < 0x7F; ++c) mono.insert(c);
  for (ImWchar c : need)
    if (c < 0x3000) mono.insert(c);  // the code is digits and letters; no whole CJK set at 26 points
  mono_ranges = ranges_of(mono);
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  // This frees the old fonts, so ImFont pointers taken earlier are dead and each member of fonts
  // is set anew below.
  atlas->Clear();
  atlas->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  atlas->Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
  fonts.text12 = add_merged(atlas, plan, plan.proportional, 12 * scale, ranges.data());
  fonts.text13 = add_merged(atlas, plan, plan.proportional, 13 * scale, ranges.data());
  fonts.text14 = add_merged(atlas, plan, plan.proportional, 14 * scale, ranges.data());
  fonts.strong16 = add_merged(atlas, plan, plan.strong, 16 * scale, ranges.data());
  fonts.mono26 = add_merged(atlas, plan, plan.monospace, 26 * scale, mono_ranges.data());
  atlas->Build();
  ImGui::GetIO().FontDefault = fonts.text14;
  // Glyphs are drawn at the real pixel size and laid out at the logical one: at scale 2, text14 is
  // rasterised at 28 pixels and shown 14 units high.
  ImGui::GetIO().FontGlobalScale = 1.0f / scale;
  // The state is recorded last, after Build, so the next call compares against what the atlas
  // holds.
  baked = std::move(all);
  baked_scale = scale;
  plan_changed = false;
  atlas_changed = true;
}

// Forgetting the baked set lets the next atlas start from the text then needed, without carrying
// over characters of the previous language.
void install_fonts(Gui& gui, std::string_view tag, const mavu_base::Root& root) {
  gui.plan = plan_fonts(tag, root);
  gui.plan_changed = true;
  gui.baked.clear();
}

std::unique_ptr<Gui> new_context(std::string_view tag, const mavu_base::Env& env, const mavu_base::Root& root) {
  auto gui = std::make_unique<Gui>();
  install_fonts(*gui, tag, root);
  gui->pref = theme_pref(env);
  install_style(gui->dark, false);
  install_style(gui->light, true);
  return gui;
}

}  // namespace mavu_ui

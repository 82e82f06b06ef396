#pragma once
// The GUI context of the panel: fonts chosen per interface language from the
// system's font files, the light and dark styles and the theme preference.
//
// ImGui 1.86 bakes a static atlas, and whole CJK sets at every text size and
// scale are far too large for it; the atlas holds the code points the cards
// can show (see GlyphSet) and is baked again when new ones arrive.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mavu_base/env.hpp"
#include "mavu_base/root.hpp"

struct ImGuiContext;
struct ImFont;
#include <imgui.h>

namespace mavu_ui {

// ---------------------------------------------------------------- files

// The read-only bytes of one font file (a memory mapping, or the file read in).
class FileBytes {
 public:
  virtual ~FileBytes() = default;
  virtual std::span<const unsigned char> bytes() const = 0;
};

// Process-wide cache: each path is opened at most once after a successful read.
std::shared_ptr<const FileBytes> read_file(const std::filesystem::path& path);
// How many files read_file has opened and read successfully so far.
std::size_t read_file_loads();

// ---------------------------------------------------------------- choice

struct FontCandidate {
  std::string family;  // "cjk", "cjk-strong", "latin", "latin-strong", "cjk-han", "unicode"
  std::filesystem::path file;
  int face = 0;
};

// In installation order; "cjk-han" only for zh-Hant, ja and ko.
std::vector<FontCandidate> font_candidates(std::string_view tag, const mavu_base::Root& root);

struct FontFace {
  std::string family;
  std::shared_ptr<const FileBytes> bytes;
  int face = 0;
};

struct FontPlan {
  std::vector<FontFace> faces;  // the families present
  std::vector<std::string> proportional;
  std::vector<std::string> monospace;
  std::vector<std::string> strong;
  const FontFace* face(std::string_view family) const;
};

FontPlan plan_fonts(std::string_view tag, const mavu_base::Root& root);

// ---------------------------------------------------------------- theme

enum class Theme { light, dark };
enum class ThemePref { light, dark, system };

ThemePref theme_pref(const mavu_base::Env& env);
// MAVU_THEME, else what the window system reports: X11 reports nothing.
std::optional<Theme> window_theme(const mavu_base::Env& env);

void install_style(ImGuiStyle& style, bool light);

// ---------------------------------------------------------------- context

using GlyphSet = std::set<ImWchar>;

// The fonts of the cards at their sizes (points): proportional 12, 13, 14,
// "strong" 16, monospace 26. Baked at size × scale pixels.
struct Fonts {
  ImFont* text12 = nullptr;
  ImFont* text13 = nullptr;
  ImFont* text14 = nullptr;
  ImFont* strong16 = nullptr;
  ImFont* mono26 = nullptr;
};

struct Gui {
  Gui();
  ~Gui();
  Gui(const Gui&) = delete;
  Gui& operator=(const Gui&) = delete;

  ImGuiContext* ctx = nullptr;
  ImGuiStyle light;
  ImGuiStyle dark;
  ThemePref pref = ThemePref::system;
  std::optional<Theme> system_theme;  // what the GUI integration reports
  FontPlan plan;
  Fonts fonts;
  GlyphSet baked;          // the code points in the atlas
  float baked_scale = 0;   // 0: not baked
  bool plan_changed = true;
  bool atlas_changed = false;  // the renderer must upload the atlas again
  std::vector<ImWchar> ranges;       // the atlas keeps pointers to these
  std::vector<ImWchar> mono_ranges;

  Theme theme() const;
  const ImGuiStyle& style() const { return theme() == Theme::dark ? dark : light; }
  void make_current() const;
  // Bakes the atlas again when `need` holds a code point it lacks, the scale
  // changed or the fonts were reinstalled.
  void ensure_atlas(const GlyphSet& need, float scale);
};

std::unique_ptr<Gui> new_context(std::string_view tag, const mavu_base::Env& env, const mavu_base::Root& root);
void install_fonts(Gui& gui, std::string_view tag, const mavu_base::Root& root);

// The code points of `text` (UTF-8).
void add_glyphs(GlyphSet& set, std::string_view text);

}  // namespace mavu_ui

// Build step for the message catalogues: checks every .ftl file strictly and
// writes a C++ source that embeds them, in language and resource order.
//
//   mavu_ftl_embed OUT.cpp FILE.ftl...
//
// Each FILE is <dir>/<tag>/<NN>-<name>.ftl with <tag> one of the twelve
// language tags and NN the resource number. Any problem (a file that does
// not parse, an id defined twice in one language, bad UTF-8, a misplaced
// file) is reported as file:line:column and fails the build; languages or
// resources without files are left out.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mavu_fluent/fluent.hpp"
#include "mavu_i18n/languages.hpp"

namespace fs = std::filesystem;
using mavu_i18n::LANGUAGES;
using mavu_i18n::RESOURCE_COUNT;

namespace {

struct File {
  std::string path;
  std::string rel;  // "<tag>/<name>"
  std::size_t resource = 0;
  std::string text;
};

int g_errors = 0;

void report(const std::string& path, std::size_t line, std::size_t col, const std::string& msg) {
  std::cerr << path << ':' << line << ':' << col << ": error: " << msg << '\n';
  ++g_errors;
}

// Offset of the first byte that is not well-formed UTF-8, or npos.
std::size_t bad_utf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t n;
    uint32_t cp;
    if ((c >> 5) == 0x6) {
      n = 1, cp = c & 0x1F;
    } else if ((c >> 4) == 0xE) {
      n = 2, cp = c & 0x0F;
    } else if ((c >> 3) == 0x1E) {
      n = 3, cp = c & 0x07;
    } else {
      return i;
    }
    if (i + n >= s.size()) return i;
    for (std::size_t k = 1; k <= n; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return i;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return i;
    i += n + 1;
  }
  return std::string::npos;
}

void line_col(const std::string& s, std::size_t pos, std::size_t* line, std::size_t* col) {
  *line = 1;
  std::size_t start = 0;
  for (std::size_t i = 0; i < pos; ++i)
    if (s[i] == '\n') ++*line, start = i + 1;
  *col = pos - start + 1;
}

bool check_bytes(const File& f) {
  if (f.text.rfind("\xEF\xBB\xBF", 0) == 0) {
    report(f.path, 1, 1, "remove the byte order mark");
    return false;
  }
  if (std::size_t at = bad_utf8(f.text); at != std::string::npos) {
    std::size_t l, c;
    line_col(f.text, at, &l, &c);
    report(f.path, l, c, "not valid UTF-8");
    return false;
  }
  for (std::size_t i = 0; i < f.text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(f.text[i]);
    if ((c < 0x20 && c != '\n' && c != '\r' && c != '\t') || c == 0x7F) {
      std::size_t l, col;
      line_col(f.text, i, &l, &col);
      report(f.path, l, col, "control character in the catalogue");
      return false;
    }
  }
  return true;
}

// "07-prompt.ftl" -> 7; npos when the name does not have that form.
std::size_t resource_number(const std::string& name) {
  if (name.size() < 8 || name.compare(name.size() - 4, 4, ".ftl") != 0) return std::string::npos;
  if (!isdigit(static_cast<unsigned char>(name[0])) || !isdigit(static_cast<unsigned char>(name[1])) ||
      name[2] != '-')
    return std::string::npos;
  for (std::size_t i = 3; i + 4 < name.size(); ++i) {
    char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return std::string::npos;
  }
  std::size_t n = static_cast<std::size_t>((name[0] - '0') * 10 + (name[1] - '0'));
  return n < RESOURCE_COUNT ? n : std::string::npos;
}

std::string literal(const std::string& text) {
  // A raw string literal when the text allows one (the compiler would turn
  // "\r\n" inside it into "\n"), else an escaped one.
  if (text.find('\r') == std::string::npos) {
    for (int k = 0; k < 100; ++k) {
      std::string delim = "ftl" + (k ? std::to_string(k) : std::string());
      if (text.find(")" + delim + "\"") == std::string::npos) return "R\"" + delim + "(" + text + ")" + delim + "\"";
    }
  }
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n\"\n\""; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: mavu_ftl_embed OUT.cpp FILE.ftl...\n";
    return 2;
  }
  std::string out_path = argv[1];
  // language index -> resource -> file
  std::vector<std::map<std::size_t, File>> langs(LANGUAGES.size());
  for (int a = 2; a < argc; ++a) {
    fs::path p(argv[a]);
    std::string tag = p.parent_path().filename().string();
    std::string name = p.filename().string();
    auto li = mavu_i18n::language_index(tag);
    if (!li) {
      report(p.string(), 1, 1, "\"" + tag + "\" is not one of the twelve language folders");
      continue;
    }
    std::size_t res = resource_number(name);
    if (res == std::string::npos) {
      report(p.string(), 1, 1, "name a catalogue file NN-name.ftl with NN from 00 to 16");
      continue;
    }
    std::ifstream in(p, std::ios::binary);
    if (!in) {
      report(p.string(), 1, 1, "cannot read the file");
      continue;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    File f{p.string(), tag + "/" + name, res, ss.str()};
    if (auto [it, fresh] = langs[*li].emplace(res, f); !fresh) {
      report(f.path, 1, 1, "resource " + std::to_string(res) + " is also in " + it->second.path);
      continue;
    }
  }

  for (std::size_t li = 0; li < langs.size(); ++li) {
    std::map<std::string, std::string> seen;  // id -> where
    for (auto& [res, f] : langs[li]) {
      if (!check_bytes(f)) continue;
      mavu_fluent::Resource r = mavu_fluent::parse(f.text);
      for (const auto& e : r.errors) report(f.path, e.line, e.column, e.message);
      for (const auto& m : r.messages) {
        std::string where = f.path + ":" + std::to_string(m.line);
        if (auto [it, fresh] = seen.emplace(m.id, where); !fresh)
          report(f.path, m.line, 1, "\"" + m.id + "\" is already defined at " + it->second);
      }
    }
  }

  if (g_errors > 0) {
    std::cerr << "message catalogues: " << g_errors << " error(s)\n";
    std::remove(out_path.c_str());
    return 1;
  }

  std::ostringstream o;
  o << "// Generated by mavu_ftl_embed from libs/mavu-i18n/locales. Do not edit.\n"
       "#include \"catalogue_sources.hpp\"\n\n"
       "namespace mavu_i18n::detail {\nnamespace {\n\n";
  for (std::size_t li = 0; li < langs.size(); ++li) {
    for (auto& [res, f] : langs[li])
      o << "constexpr char k" << li << "_" << res << "[] =\n" << literal(f.text) << ";\n\n";
    if (langs[li].empty()) continue;
    o << "constexpr Source kLang" << li << "[] = {\n";
    for (auto& [res, f] : langs[li])
      o << "    {" << res << ", " << literal(f.rel) << ", {k" << li << "_" << res << ", sizeof k" << li << "_"
        << res << " - 1}},\n";
    o << "};\n\n";
  }
  o << "}  // namespace\n\nstd::span<const Source> catalogue_sources(std::size_t language) {\n"
       "  switch (language) {\n";
  for (std::size_t li = 0; li < langs.size(); ++li)
    if (!langs[li].empty()) o << "    case " << li << ": return kLang" << li << ";\n";
  o << "    default: return {};\n  }\n}\n\n}  // namespace mavu_i18n::detail\n";

  std::string tmp = out_path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary);
    out << o.str();
    if (!out) {
      std::cerr << out_path << ": cannot write\n";
      return 1;
    }
  }
  fs::rename(tmp, out_path);
  return 0;
}

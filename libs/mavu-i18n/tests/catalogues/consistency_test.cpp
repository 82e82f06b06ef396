// The catalogues built into the program, compared with English: every id of
// an English resource is defined once in the same resource of every other
// language, with the same arguments, and references resolve. (Every select
// having exactly one default variant is enforced by the parser itself, so a
// catalogue without one does not build.) Languages and resources that have
// no file yet are skipped.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "catalogue_sources.hpp"
#include "mavu_fluent/fluent.hpp"
#include "mavu_i18n/languages.hpp"

namespace mavu_i18n {
namespace {

struct Parsed {
  std::string file;
  mavu_fluent::Resource resource;
};

// resource number -> parsed file
std::map<std::size_t, Parsed> load(std::size_t language) {
  std::map<std::size_t, Parsed> out;
  for (const detail::Source& s : detail::catalogue_sources(language))
    out.emplace(s.resource, Parsed{std::string(s.file), mavu_fluent::parse(s.text)});
  return out;
}

std::set<std::string> vars_of(const mavu_fluent::Message& m) {
  std::set<std::string> vars;
  if (m.value) mavu_fluent::collect_references(*m.value, &vars, nullptr);
  return vars;
}

std::string join(const std::set<std::string>& s) {
  std::string out;
  for (const std::string& x : s) out += (out.empty() ? "" : ", ") + x;
  return "{" + out + "}";
}

TEST(I18nCatalogueConsistency, EveryLanguageMatchesEnglish) {
  const auto english = load(0);
  if (english.empty()) GTEST_SKIP() << "no English catalogue yet";

  for (std::size_t li = 0; li < LANGUAGES.size(); ++li) {
    std::map<std::size_t, Parsed> loaded;
    if (li != 0) loaded = load(li);
    const auto& lang = li == 0 ? english : loaded;
    if (lang.empty()) continue;  // not written yet
    SCOPED_TRACE(std::string(LANGUAGES[li].tag));

    std::map<std::string, std::string> where;  // id -> file, over the whole language
    for (const auto& [res, parsed] : lang) {
      EXPECT_TRUE(parsed.resource.errors.empty()) << parsed.file << " has syntax errors";
      for (const mavu_fluent::Message& m : parsed.resource.messages) {
        auto [it, fresh] = where.emplace(m.id, parsed.file);
        EXPECT_TRUE(fresh) << m.id << " is defined in " << it->second << " and again in " << parsed.file;
        EXPECT_TRUE(m.value.has_value()) << parsed.file << ": " << m.id << " has no value";
      }
    }

    for (const auto& [res, parsed] : lang) {
      // References point at messages of the same language.
      for (const mavu_fluent::Message& m : parsed.resource.messages) {
        std::set<std::string> refs;
        if (m.value) mavu_fluent::collect_references(*m.value, nullptr, &refs);
        for (const std::string& r : refs)
          EXPECT_TRUE(where.count(r)) << parsed.file << ": " << m.id << " refers to unknown " << r;
      }
      if (li == 0) continue;
      auto en = english.find(res);
      if (en == english.end()) continue;
      std::map<std::string, const mavu_fluent::Message*> ours;
      for (const mavu_fluent::Message& m : parsed.resource.messages) ours.emplace(m.id, &m);
      std::set<std::string> en_ids;
      for (const mavu_fluent::Message& m : en->second.resource.messages) {
        en_ids.insert(m.id);
        auto it = ours.find(m.id);
        if (it == ours.end()) {
          ADD_FAILURE() << parsed.file << " lacks " << m.id << " (" << en->second.file << ")";
          continue;
        }
        EXPECT_EQ(vars_of(*it->second), vars_of(m))
            << parsed.file << ": " << m.id << " uses " << join(vars_of(*it->second)) << ", English "
            << join(vars_of(m));
      }
      for (const auto& [id, m] : ours)
        EXPECT_TRUE(en_ids.count(id)) << parsed.file << " defines " << id << ", which "
                                      << en->second.file << " does not";
    }
  }
}

}  // namespace
}  // namespace mavu_i18n

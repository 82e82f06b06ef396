/*
 * Shared test helpers that turn source text into a bundle, format a message by id and build its
 * arguments, recording a test failure when the source has errors or the id has no value.
 */
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "mavu_fluent/fluent.hpp"

namespace mavu_fluent::testing {

inline std::string errors_of(const Resource& r) {
  std::string out;
  for (const SyntaxError& e : r.errors)
    out += std::to_string(e.line) + ":" + std::to_string(e.column) + " " + e.message + "\n";
  return out;
}

// A bundle from a source that must parse cleanly.
inline Bundle bundle_of(std::string lang, std::string_view source) {
  Bundle b(std::move(lang));
  Resource r = parse(source);
  // Must come before the move below, which hands r to the bundle. ASSERT_TRUE would not compile
  // here, as it returns without a value.
  EXPECT_TRUE(r.errors.empty()) << errors_of(r);
  b.add_resource(std::move(r));
  return b;
}

inline std::string format(const Bundle& b, std::string_view id, const std::vector<Arg>& args = {},
                          std::vector<std::string>* errors = nullptr) {
  const Message* m = b.message(id);
  // A message with attributes alone is found but has no value to format.
  if (m == nullptr || !m->value) {
    ADD_FAILURE() << "no message " << id;
    return {};
  }
  return b.format(*m->value, args, errors);
}

inline Arg num(std::string name, double v) { return Arg{std::move(name), v}; }
inline Arg str(std::string name, std::string v) { return Arg{std::move(name), std::move(v)}; }

}  // namespace mavu_fluent::testing

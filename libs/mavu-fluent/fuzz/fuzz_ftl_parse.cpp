// Feeds arbitrary bytes to the catalogue parser and formats whatever parsed,
// with a few arguments of each kind.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mavu_fluent/fluent.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mavu_fluent;
  std::string_view src(reinterpret_cast<const char*>(data), size);
  Resource r = parse(src);
  std::vector<std::string> ids;
  for (const Message& m : r.messages) ids.push_back(m.id);
  Bundle b("ru");
  b.add_resource(std::move(r));
  const Arg args[] = {{"n", 21.0}, {"count", 2.0}, {"name", std::string("x")}, {"kind", std::string("view")}};
  std::vector<std::string> errors;
  for (const std::string& id : ids) {
    const Message* m = b.message(id);
    if (m != nullptr && m->value) (void)b.format(*m->value, args, &errors);
  }
  return 0;
}

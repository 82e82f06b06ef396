/*
 * Keeps an error as a chain of links, outermost context first, and holds the joined text in what_,
 * so each change to the chain must end with refresh().
 */
#include "mavu_base/error.hpp"

namespace mavu_base {

Error::Error(std::string message) {
  links_.push_back(ErrorLink{std::move(message), nullptr});
  refresh();
}

Error::Error(std::shared_ptr<const ErrorPayload> payload) {
  links_.push_back(ErrorLink{{}, std::move(payload)});
  refresh();
}

// Inserted at the front, so "open" given the context "load" reads "load: open".
Error& Error::context(std::string message) & {
  links_.insert(links_.begin(), ErrorLink{std::move(message), nullptr});
  refresh();
  return *this;
}
// *this is an lvalue here, so the call picks the & overload.
Error&& Error::context(std::string message) && { return std::move(context(std::move(message))); }

Error& Error::context(std::shared_ptr<const ErrorPayload> payload) & {
  links_.insert(links_.begin(), ErrorLink{{}, std::move(payload)});
  refresh();
  return *this;
}
Error&& Error::context(std::shared_ptr<const ErrorPayload> payload) && {
  return std::move(context(std::move(payload)));
}

std::string Error::to_string() const {
  std::string out;
  for (size_t i = 0; i < links_.size(); ++i) {
    if (i) out += ": ";
    out += links_[i].display();
  }
  return out;
}

void Error::refresh() { what_ = to_string(); }

}  // namespace mavu_base

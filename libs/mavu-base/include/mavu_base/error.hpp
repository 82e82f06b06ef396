#pragma once
// The error value every fallible operation throws: a chain of links, the
// outermost context first and the root cause last, shown joined by ": ".
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace mavu_base {

// Something richer than a string that a link can carry (a translatable text,
// an I/O error code). Its display string is computed when shown, so a text
// renders in the language of whoever shows it.
class ErrorPayload {
 public:
  virtual ~ErrorPayload() = default;
  virtual std::string display() const = 0;
};

struct ErrorLink {
  std::string message;                           // used when payload is null
  std::shared_ptr<const ErrorPayload> payload;   // may be null
  std::string display() const { return payload ? payload->display() : message; }
};

class Error : public std::exception {
 public:
  explicit Error(std::string message);
  explicit Error(std::shared_ptr<const ErrorPayload> payload);
  Error(const Error&) = default;
  Error(Error&&) noexcept = default;
  Error& operator=(const Error&) = default;
  Error& operator=(Error&&) noexcept = default;
  ~Error() override = default;

  // Adds an outer context; returns *this so `throw e.context("...")` reads well.
  Error& context(std::string message) &;
  Error&& context(std::string message) &&;
  Error& context(std::shared_ptr<const ErrorPayload> payload) &;
  Error&& context(std::shared_ptr<const ErrorPayload> payload) &&;

  // Outermost first, root cause last; never empty.
  const std::vector<ErrorLink>& chain() const noexcept { return links_; }
  const ErrorLink& root() const noexcept { return links_.back(); }

  // The chain's display strings joined with ": ".
  std::string to_string() const;
  // The English form captured when the chain last changed.
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  void refresh();
  std::vector<ErrorLink> links_;
  std::string what_;
};

// Runs f; an Error escaping it gets `ctx` as a new outer context, any other
// std::exception becomes the root of a new chain under `ctx`.
template <class F>
decltype(auto) with_context(std::string ctx, F&& f) {
  try {
    return std::forward<F>(f)();
  } catch (Error& e) {
    e.context(std::move(ctx));
    throw;
  } catch (const std::exception& e) {
    throw Error(e.what()).context(std::move(ctx));
  }
}

}  // namespace mavu_base

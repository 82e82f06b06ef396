#pragma once
// Folding an error chain into one translatable text for a person.
#include <exception>

#include "mavu_base/error.hpp"
#include "mavu_proto/text.hpp"

namespace mavu_core::text {

// One Text for the whole chain: the outermost Text-carrying link keeps its
// key and arguments, a Text root cause stays intact, every other link
// becomes a plain text of its display string; adjacent repetitions collapse,
// and what remains nests as "error-cause" (context, cause) pairs.
mavu_proto::text::Text error_text(const mavu_base::Error& error);
// Any exception: a mavu_base::Error as above, anything else a plain text of what().
mavu_proto::text::Text error_text(const std::exception& error);

}  // namespace mavu_core::text

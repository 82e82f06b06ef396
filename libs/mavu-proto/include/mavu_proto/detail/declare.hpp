#pragma once
// Small helpers for declaring peer messages.
#include "mavu_proto/codec.hpp"

// Member-wise equality, for tests and for callers comparing messages.
#define MAVU_EQ(Type) friend bool operator==(const Type&, const Type&) = default;

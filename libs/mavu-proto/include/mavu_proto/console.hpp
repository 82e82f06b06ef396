/*
 * Declares the terminal's messages as one variant per direction. Both variants number from 0, so
 * index 1 is Input one way and Output the other: a reader must know the direction to pick the
 * right variant.
 */
#pragma once
// The remote terminal's messages.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "mavu_proto/detail/declare.hpp"

namespace mavu_proto::console {

// Controller to host.
struct Open {
  uint16_t cols = 0;
  uint16_t rows = 0;
  MAVU_FIELDS(cols, rows)
  MAVU_EQ(Open)
};
struct Input {
  Bytes data;
  MAVU_FIELDS(data)
  MAVU_EQ(Input)
};
// Holds the same two fields as Open; the alternative's index, 2 against 0, tells them apart.
struct Resize {
  uint16_t cols = 0;
  uint16_t rows = 0;
  MAVU_FIELDS(cols, rows)
  MAVU_EQ(Resize)
};

using ConsoleIn = std::variant<Open,     // 0
                               Input,    // 1
                               Resize>;  // 2

// Host to controller.
struct Started {
  std::string shell;
  std::string user;
  MAVU_FIELDS(shell, user)
  MAVU_EQ(Started)
};
struct Output {
  Bytes data;
  MAVU_FIELDS(data)
  MAVU_EQ(Output)
};
struct Exit {
  // Empty is distinct from a status of 0, so test for a value before reading it.
  std::optional<int32_t> status;
  MAVU_FIELDS(status)
  MAVU_EQ(Exit)
};

using ConsoleOut = std::variant<Started,  // 0
                                Output,   // 1
                                Exit>;    // 2

}  // namespace mavu_proto::console

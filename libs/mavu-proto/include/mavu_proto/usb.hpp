#pragma once
// The USB redirection stream. This host only refuses it, after decoding the
// controller's prefetch.
#include <array>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "mavu_proto/detail/declare.hpp"
#include "mavu_proto/text.hpp"

namespace mavu_proto::usb {

struct UsbAnswer {
  std::array<uint8_t, 8> setup{};
  int32_t status = 0;
  Bytes data;
  bool full = false;
  MAVU_FIELDS(setup, status, data, full)
  MAVU_EQ(UsbAnswer)
};

// Controller to host, the stream's first message after its StreamOpen.
struct UsbPrefetch {
  Bytes import_reply;
  std::vector<UsbAnswer> answers;
  MAVU_FIELDS(import_reply, answers)
  MAVU_EQ(UsbPrefetch)
};

struct Unnamed0 {  // never sent by this host
  MAVU_EQ(Unnamed0)
};
struct Refused {
  std::string reason;  // English wording; the Text follows as the tail
  MAVU_FIELDS(reason)
  MAVU_EQ(Refused)
};

using UsbReply = std::variant<Unnamed0,  // 0
                              Refused>;  // 1

// A Refused frame: the English wording, then the Text as tail.
Bytes encode_refused(const text::Text& reason);

}  // namespace mavu_proto::usb

#pragma once
// The port-forwarding stream.
#include <string>
#include <variant>

#include "mavu_proto/detail/declare.hpp"
#include "mavu_proto/text.hpp"

namespace mavu_proto::ports {

// Controller to host, the stream's first message.
struct PortOpen {
  std::string target;  // host:port
  MAVU_FIELDS(target)
  MAVU_EQ(PortOpen)
};

struct Connected {  // the stream then carries the connection's bytes
  MAVU_EQ(Connected)
};
struct Failed {
  std::string reason;  // English wording; the Text follows as the tail
  MAVU_FIELDS(reason)
  MAVU_EQ(Failed)
};

using PortReply = std::variant<Connected,  // 0
                               Failed>;    // 1

// A Failed frame: the English wording, then the Text as tail.
Bytes encode_failed(const text::Text& reason);

}  // namespace mavu_proto::ports

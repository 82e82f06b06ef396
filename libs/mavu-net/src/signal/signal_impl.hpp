#pragma once
// Internal pieces shared by the signalling client's sources.
#include <string>
#include <string_view>

#include "mavu_net/signal.hpp"

namespace mavu_net::signal {

struct UrlParts {
  bool tls = false;
  std::string authority;  // as written, brackets and port included
  std::string target;     // path and query as given ("/" when empty)
};
UrlParts split_url(std::string_view url);

// One server message from the read half within `limit` (the sign-in's wait).
mavu_rt::awaitable<mavu_proto::ServerMsg> wait_message(WsStream& stream, std::string word, Duration limit);

// The debug form of a server message: its variant name and its JSON.
std::string debug_server_msg(const mavu_proto::ServerMsg& m);
// The debug form of an optional close frame.
std::string debug_close(const std::optional<CloseFrame>& f);

}  // namespace mavu_net::signal

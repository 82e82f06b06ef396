#pragma once
// Joins a socket that curl connects itself to a stream that is already
// connected (the winner of a race, past a CONNECT tunnel): curl 7.88 ignores
// CURL_SOCKOPT_ALREADY_CONNECTED and calls connect() on whatever socket it is
// given, which fails on a connected one. So curl gets a fresh socket bound to
// loopback and the address of a one-shot loopback listener; a detached
// thread accepts curl's connection (only from that socket's own port) and
// copies bytes both ways until either side ends.
#include <chrono>
#include <sys/socket.h>

namespace mavu_net::http::detail {

struct RelayEnds {
  int curl_fd = -1;              // the socket to give curl
  sockaddr_storage connect_to{};  // the address curl must connect it to
  socklen_t connect_to_len = 0;
};

// Takes ownership of `stream`. `accept_within` bounds the wait for curl's
// connect. Throws mavu_base::Error when a socket cannot be made (and then
// closes `stream`).
RelayEnds start_relay(int stream, std::chrono::milliseconds accept_within);

}  // namespace mavu_net::http::detail

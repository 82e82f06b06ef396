#pragma once
// What the probes that use sockets of their own share.
#include <cstdint>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "mavu_net/mux.hpp"

namespace mavu_net::turn::detail {

// A fresh IPv4 socket that leaves the way the node's shared socket does:
// bound to the interface past a local tunnel when `bypass` names one. Null
// when it cannot be made.
std::shared_ptr<mux::AuxSocket> fresh_socket(boost::asio::any_io_executor ex, uint64_t bypass);

}  // namespace mavu_net::turn::detail

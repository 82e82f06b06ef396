#pragma once
// The host side of one connection request's hole punching, as the pending
// map and the accept path see it. The traversal code provides the real one;
// destroying it stops all of its punching.
#include <memory>

namespace mavu_agent {

class HostPunch {
 public:
  virtual ~HostPunch() = default;
  // The request's QUIC connection has arrived: stop what only helps it arrive.
  virtual void connected() = 0;

  // A punch that mirrors nothing (a LAN request).
  static std::unique_ptr<HostPunch> none();
};

}  // namespace mavu_agent

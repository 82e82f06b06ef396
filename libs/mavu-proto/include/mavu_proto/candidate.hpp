#pragma once
// A connection candidate: an address a peer may reach us at and how we learnt
// it. Plain values without JSON, so that the transport can hold candidates
// without the signalling messages; their JSON form is in signal.hpp.
#include <cstdint>

#include "mavu_proto/codec.hpp"
#include "mavu_proto/signal_addr.hpp"

namespace mavu_proto {

enum class CandidateKind : uint32_t { Host = 0, ServerReflexive = 1, Relayed = 2 };
MAVU_ENUM(CandidateKind, 3)

struct Candidate {
  SocketAddr addr;
  CandidateKind kind = CandidateKind::Host;
  // Candidates are the same candidate when their addresses are.
  friend bool operator==(const Candidate& a, const Candidate& b) { return a.addr == b.addr; }
};

}  // namespace mavu_proto

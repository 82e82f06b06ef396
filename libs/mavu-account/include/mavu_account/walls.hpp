#pragma once
// The signed upload of the wallpaper picture to the update server.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mavu_crypto/identity.hpp"

namespace mavu_account::walls {

// The 56 signed bytes: label, time, SHA-256 of the body.
mavu_crypto::Bytes message(uint64_t ts, mavu_crypto::ByteView body);

// PUT <base>/v1/wallpaper (trailing slashes of base dropped), signed; none on
// success (status 200), else the error text.
std::optional<std::string> put(const mavu_crypto::Identity& identity, std::string_view base,
                               const std::vector<uint8_t>& body);

}  // namespace mavu_account::walls

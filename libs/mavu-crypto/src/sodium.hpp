#pragma once
// libsodium is initialised once before first use.
namespace mavu_crypto::detail {
void ensure_sodium();
}

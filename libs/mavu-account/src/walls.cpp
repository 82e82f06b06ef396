/*
 * Uploads a wallpaper with an HTTP PUT signed by the device identity. The signature covers the
 * time and the SHA-256 of the body, and the headers carry that same time and the public key needed
 * to check it. Success gives nullopt; a status other than 200 or an HttpError comes back as text.
 */
#include "mavu_account/walls.hpp"

#include "mavu_account/client.hpp"
#include "mavu_account/device.hpp"

namespace mavu_account::walls {

// 16 label bytes, 8 time bytes with the lowest first and a 32-byte digest, 56 in all.
mavu_crypto::Bytes message(uint64_t ts, mavu_crypto::ByteView body) {
  const std::string_view label = "mavu-wall-put-v1";
  // Built from the label rather than inserted into an empty vector: g++ 12
  // warns wrongly about the latter in Release builds.
  mavu_crypto::Bytes m(label.begin(), label.end());
  for (int i = 0; i < 8; ++i) m.push_back(static_cast<uint8_t>(ts >> (8 * i)));
  const auto digest = mavu_crypto::sha256(body);
  m.insert(m.end(), digest.begin(), digest.end());
  return m;
}

std::optional<std::string> put(const mavu_crypto::Identity& identity, std::string_view base,
                               const std::vector<uint8_t>& body) {
  const uint64_t ts = now_ts();
  const auto sig = identity.sign(message(ts, body));
  std::string url(base);
  while (!url.empty() && url.back() == '/') url.pop_back();
  mavu_net::http::Request req;
  req.method = "PUT";
  req.url = url + "/v1/wallpaper";
  req.headers = {{"X-Mavu-Key", mavu_crypto::to_hex(identity.public_key())},
                 {"X-Mavu-Time", std::to_string(ts)},
                 {"X-Mavu-Sig", mavu_crypto::to_hex(sig)},
                 {"Content-Type", "image/jpeg"}};
  req.body.assign(body.begin(), body.end());
  try {
    // The lambda can run a second time for the other address family, so the request is captured by
    // reference and stays intact.
    auto resp = send([&](agent_for which) { return agent(which).request(req); });
    if (resp.status != 200) return "wallpaper upload: HTTP " + std::to_string(resp.status);
    return std::nullopt;
  } catch (const mavu_net::http::HttpError& e) {
    return e.to_string();
  }
}

}  // namespace mavu_account::walls

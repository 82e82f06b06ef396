// Controller certificates arrive from the network before any verdict.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "mavu_account/cert.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mavu_account::cert;
  static const std::vector<Issuer> table{
      {1, {0xea, 0x4a, 0x6c, 0x63, 0xe2, 0x9c, 0x52, 0x0a, 0xbe, 0xf5, 0x50, 0x7b, 0x13, 0x2e, 0xc5, 0xf9,
           0x95, 0x47, 0x76, 0xae, 0xbe, 0xbe, 0x7b, 0x92, 0x42, 0x1e, 0xea, 0x69, 0x14, 0x46, 0xd2, 0x2c}}};
  std::array<uint8_t, 32> project{};
  if (size >= 48) std::memcpy(project.data(), data + 16, 32);  // let the fuzzer reach the signature check
  const size_t cert_len = size < kCertSize ? size : kCertSize;
  auto cert = parse_with({data, cert_len}, table, project);
  // The rest: the current time and the binding for check_cert.
  uint64_t now = 0;
  std::array<uint8_t, 32> key{};
  if (cert) key = cert->subject;
  if (size >= cert_len + 8) std::memcpy(&now, data + cert_len, 8);
  ControllerCert synthetic;
  if (size >= cert_len + 24) {
    std::memcpy(&synthetic.not_before, data + cert_len + 8, 8);
    std::memcpy(&synthetic.not_after, data + cert_len + 16, 8);
  }
  BindingState bound = Bound{{}, (now & 1) != 0};
  (void)answer_for(check_cert(cert, key, bound, now));
  (void)answer_for(check_cert(synthetic, synthetic.subject, bound, now));
  (void)answer_for(check_cert(synthetic, key, std::nullopt, now));
  return 0;
}

#pragma once
// A certificate authority made at test time with OpenSSL: a self-signed
// P-256 root and server certificates it signs for DNS names and IP
// addresses. Nothing is written to disk; everything is PEM text.
#include <memory>
#include <string>
#include <vector>

namespace mavu_testing {

struct IssuedCert {
  std::string cert_pem;  // the server certificate
  std::string key_pem;   // its private key (PKCS#8)
};

class TestCa {
 public:
  explicit TestCa(const std::string& common_name = "Mavu Test CA");
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // The root certificate, to be trusted by the client under test.
  const std::string& cert_pem() const { return cert_pem_; }
  // A server certificate valid now for a day, naming the DNS names and IP
  // addresses ("127.0.0.1", "::1") as subject alternative names.
  IssuedCert issue(const std::vector<std::string>& dns_names, const std::vector<std::string>& ips = {}) const;

 private:
  void* key_ = nullptr;   // EVP_PKEY*
  void* cert_ = nullptr;  // X509*
  std::string cert_pem_;
};

}  // namespace mavu_testing

// Certificates made by openssl for a test's HTTPS server: an authority of the
// test's own, which wget is told to trust (ca_certificate in a wgetrc), and
// server certificates it signs for chosen names. Tests that need it start
// with NEED_PROGRAM("openssl", "openssl") (util/external_program.h).
#ifndef TESTS_UTIL_TEST_CERTIFICATES_H_
#define TESTS_UTIL_TEST_CERTIFICATES_H_

#include <string>
#include <vector>

// A server certificate and its key, PEM files.
struct ServerCertificate {
  std::string certificate;
  std::string key;
};

class TestAuthority {
 public:
  // Makes the authority's key and self-signed certificate in `dir` (an
  // elliptic-curve key, valid for two days). Fails the test when openssl does.
  explicit TestAuthority(const std::string& dir);
  TestAuthority(const TestAuthority&) = delete;
  TestAuthority& operator=(const TestAuthority&) = delete;

  bool ok() const { return ok_; }
  // The authority's certificate, for ca_certificate.
  const std::string& certificate() const { return certificate_; }

  // A server certificate signed by the authority whose subject alternative
  // names are `names` ("IP:127.0.0.1", "DNS:tiles.example"), as files
  // STEM.pem and STEM.key in the authority's directory. Fails the test (and
  // returns empty paths) when openssl does.
  ServerCertificate issue(const std::string& stem, const std::vector<std::string>& names);

 private:
  std::string dir_;
  std::string certificate_;
  std::string key_;
  bool ok_ = false;
  int serial_ = 1;
};

#endif  // TESTS_UTIL_TEST_CERTIFICATES_H_

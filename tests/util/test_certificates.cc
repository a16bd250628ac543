/*
 * Makes short-lived certificates by running the openssl program on configuration files written
 * next to the keys. The constructor creates the authority and records in ok_ whether that worked;
 * issue then makes a key and a request for each server and signs the request with the authority's
 * key. All files stay in the authority's directory, which has to exist as long as they are used.
 */
#include "util/test_certificates.h"

#include <gtest/gtest.h>

#include "util/external_program.h"
#include "util/test_util.h"

namespace {

// openssl with the arguments; false (the test failed) when it does not succeed.
bool runOpenssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {findExternalProgram("openssl")};
  if (argv[0].empty()) {
    ADD_FAILURE() << "openssl is not installed";
    return false;
  }
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult run = runProgram(argv);
  // EXPECT_EQ records the failure but does not leave the function, so callers still need the
  // returned value to stop.
  EXPECT_EQ(0, run.exitCode) << "openssl " << args.at(0) << " failed:\n" << run.out << run.err;
  return run.exitCode == 0;
}

// A fresh elliptic-curve key: quick to make, and every TLS library takes it.
const std::vector<std::string> NEW_KEY = {"-newkey", "ec", "-pkeyopt",
                                          "ec_paramgen_curve:prime256v1", "-nodes"};

}  // namespace

TestAuthority::TestAuthority(const std::string& dir) : dir_(dir) {
  certificate_ = dir_ + "/authority.pem";
  key_ = dir_ + "/authority.key";
  // A configuration of its own: the authority does not depend on the
  // machine's openssl.cnf.
  const std::string config = dir_ + "/authority.cnf";
  writeFileBytes(config,
                 "[req]\n"
                 "prompt = no\n"
                 "distinguished_name = name\n"
                 "x509_extensions = authority\n"
                 "[name]\n"
                 "CN = Tessera test authority\n"
                 "[authority]\n"
                 "basicConstraints = critical,CA:true\n"
                 "keyUsage = critical,keyCertSign,cRLSign\n"
                 "subjectKeyIdentifier = hash\n");
  std::vector<std::string> args = {"req", "-x509", "-config", config};
  args.insert(args.end(), NEW_KEY.begin(), NEW_KEY.end());
  args.insert(args.end(), {"-keyout", key_, "-out", certificate_, "-days", "2"});
  ok_ = runOpenssl(args);
}

// Files are named after stem, so a second call with the same stem overwrites the first certificate
// and key.
ServerCertificate TestAuthority::issue(const std::string& stem,
                                       const std::vector<std::string>& names) {
  ServerCertificate issued;
  if (!ok_ || names.empty()) {
    ADD_FAILURE() << "no authority, or no name to issue a certificate for";
    return issued;
  }
  const std::string base = dir_ + "/" + stem;
  std::string alternatives;
  for (const std::string& name : names) alternatives += (alternatives.empty() ? "" : ",") + name;
  // The common name repeats the first name, without its kind.
  std::string common = names[0].substr(names[0].find(':') + 1);
  writeFileBytes(base + ".cnf",
                 "[req]\n"
                 "prompt = no\n"
                 "distinguished_name = name\n"
                 "[name]\n"
                 "CN = " +
                     common +
                     "\n"
                     "[server]\n"
                     "basicConstraints = critical,CA:false\n"
                     "keyUsage = critical,digitalSignature,keyEncipherment\n"
                     "extendedKeyUsage = serverAuth\n"
                     "subjectAltName = " +
                     alternatives + "\n");
  std::vector<std::string> request = {"req", "-new", "-config", base + ".cnf"};
  request.insert(request.end(), NEW_KEY.begin(), NEW_KEY.end());
  request.insert(request.end(), {"-keyout", base + ".key", "-out", base + ".csr"});
  if (!runOpenssl(request)) return issued;
  // The [server] extensions are applied here, at signing, because the [req] section does not refer
  // to them. The serial is raised before use, so the first certificate gets 2 and no two from this
  // object share one.
  if (!runOpenssl({"x509", "-req", "-in", base + ".csr", "-CA", certificate_, "-CAkey", key_,
                   "-set_serial", std::to_string(++serial_), "-days", "2", "-extfile",
                   base + ".cnf", "-extensions", "server", "-out", base + ".pem"})) {
    return issued;
  }
  // Set after both openssl runs succeeded, so a failure leaves both paths empty.
  issued.certificate = base + ".pem";
  issued.key = base + ".key";
  return issued;
}

// Linked into every test binary: the tests reach only the local tile server,
// so no proxy setting of the caller's environment may send wget elsewhere.
// Every child a test starts inherits the environment as it is left here.

#include <cstdlib>

namespace {

struct LocalOnly {
  LocalOnly() {
    const char* const proxySettings[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                         "ftp_proxy",  "FTP_PROXY",  "all_proxy",   "ALL_PROXY"};
    for (const char* name : proxySettings) unsetenv(name);
    setenv("no_proxy", "127.0.0.1", 1);
  }
};

const LocalOnly localOnly;

}  // namespace

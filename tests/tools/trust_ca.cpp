// trust_ca.exe file.der: adds a certificate to the ROOT store of the Wine prefix it runs in, so the programs
// under test trust the stand-ins' test CA. Only the test scripts run it, and only inside a test prefix.
#include <windows.h>

#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int fail(const char* call) {
  std::fprintf(stderr, "trust_ca: %s failed (Windows error %lu)\n", call, GetLastError());
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: trust_ca.exe file.der\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<char> der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    std::fprintf(stderr, "trust_ca: cannot read the certificate file\n");
    return 1;
  }
  if (der.empty()) {
    std::fprintf(stderr, "trust_ca: the certificate file is empty or missing\n");
    return 1;
  }
  // The system ROOT store of the current user: adding to it asks no question under Wine, and the store is
  // written to the prefix's registry when it closes.
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (store == nullptr) return fail("CertOpenSystemStoreW");
  BOOL added = CertAddEncodedCertificateToStore(
      store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()),
      CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  DWORD add_error = GetLastError();
  if (!CertCloseStore(store, 0)) return fail("CertCloseStore");
  if (!added) {
    SetLastError(add_error);
    return fail("CertAddEncodedCertificateToStore");
  }
  std::printf("trust_ca: certificate added to the ROOT store\n");
  return 0;
}

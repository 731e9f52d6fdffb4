#include "platform/environment.h"

// Winsock's headers must come before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include "platform/win32/own_executable.h"
#include "platform/win32/wide.h"
#include "shared/diag.h"

namespace quillane::win32 {
namespace {

// Winsock must be started once per process before the resolver is used; it stays up until the process ends.
bool winsock_ready() {
  static const bool ready = [] {
    WSADATA data;
    int rc = WSAStartup(MAKEWORD(2, 2), &data);
    if (rc != 0) report_os_error("WSAStartup", static_cast<DWORD>(rc));
    return rc == 0;
  }();
  return ready;
}

class Win32Environment final : public Environment {
 public:
  std::optional<std::string> appdata() const override {
    DWORD n = GetEnvironmentVariableW(L"APPDATA", nullptr, 0);
    // An empty value is no folder at all: joining it would point at the root of the current drive.
    if (n <= 1) return std::nullopt;
    std::wstring value(n, L'\0');
    n = GetEnvironmentVariableW(L"APPDATA", value.data(), n);
    if (n == 0) return std::nullopt;
    value.resize(n);
    return to_utf8(value);
  }

  std::optional<std::string> host_name() const override {
    DWORD n = 0;
    GetComputerNameExW(ComputerNameDnsHostname, nullptr, &n);
    std::wstring name(n, L'\0');
    if (n == 0 || !GetComputerNameExW(ComputerNameDnsHostname, name.data(), &n)) {
      report_os_error("GetComputerNameExW", GetLastError());
      return std::nullopt;
    }
    name.resize(n);
    return to_utf8(name);
  }

  std::optional<std::string> resolve_ipv4(const std::string& host) const override {
    if (!winsock_ready()) return std::nullopt;
    ADDRINFOW hints{};
    hints.ai_family = AF_INET;
    ADDRINFOW* found = nullptr;
    int rc = GetAddrInfoW(to_wide(host).c_str(), nullptr, &hints, &found);
    if (rc != 0 || found == nullptr) {
      report_os_error("GetAddrInfoW(" + host + ")", static_cast<DWORD>(rc));
      return std::nullopt;
    }
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    const auto* b = reinterpret_cast<const unsigned char*>(&address->sin_addr);
    std::string text = std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
                       std::to_string(b[3]);
    FreeAddrInfoW(found);
    return text;
  }

  std::string executable_folder() const override {
    std::optional<std::wstring> path = own_executable_path();
    if (!path) return std::string();
    auto slash = path->find_last_of(L"\\/");
    return to_utf8(slash == std::wstring::npos ? std::wstring() : path->substr(0, slash));
  }

  std::string working_folder() const override {
    DWORD n = GetCurrentDirectoryW(0, nullptr);
    std::wstring path(n, L'\0');
    n = GetCurrentDirectoryW(n, path.data());
    if (n == 0) {
      report_os_error("GetCurrentDirectoryW", GetLastError());
      return std::string();
    }
    path.resize(n);
    return to_utf8(path);
  }
};

}  // namespace
}  // namespace quillane::win32

namespace quillane {

std::unique_ptr<Environment> Environment::Create() { return std::make_unique<win32::Win32Environment>(); }

}  // namespace quillane

#include "platform/win32/winhttp_session.h"

namespace quillane::win32 {
namespace {

// Wine hands some failures of an open connection over as the socket's own codes.
constexpr DWORD kSocketTimedOut = 10060;  // WSAETIMEDOUT
constexpr DWORD kSocketReset = 10054;     // WSAECONNRESET

std::string error_text(DWORD error) {
  switch (error) {
    case ERROR_WINHTTP_TIMEOUT:
    case kSocketTimedOut:
      return "timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "host name not resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "cannot connect";
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case kSocketReset:
      return "connection reset or closed";
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "TLS failure (untrusted or mismatched certificate)";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "invalid server response";
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return "cancelled";
    default:
      return "Windows error";
  }
}

}  // namespace

InternetHandle open_winhttp_session(const SessionTimeouts& timeouts, std::string& error) {
  // The proxy as the PC's user has it: the user's own settings, a PAC script they name, or one found by
  // discovery, and the machine-wide WinHTTP proxy where one is set. The default-proxy access type would
  // read only the last, which a shop that reaches the internet through its users' settings never sets.
  InternetHandle session(WinHttpOpen(L"Quillane", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                     WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) {
    error = describe_winhttp_error("WinHttpOpen", GetLastError());
    return session;
  }
  if (!WinHttpSetTimeouts(session.get(), timeouts.resolve_ms, timeouts.connect_ms, timeouts.send_ms,
                          timeouts.receive_ms)) {
    error = describe_winhttp_error("WinHttpSetTimeouts", GetLastError());
    session.reset();
  }
  return session;
}

std::string describe_winhttp_error(std::string_view call, DWORD error) {
  return std::string(call) + " failed: " + error_text(error) + " (" + std::to_string(error) + ")";
}

}  // namespace quillane::win32

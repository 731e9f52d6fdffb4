#pragma once

#include <windows.h>

#include <winhttp.h>

#include <string>
#include <string_view>

#include "platform/win32/internet_handle.h"

namespace quillane::win32 {

// The time-outs WinHttpSetTimeouts takes, in milliseconds.
struct SessionTimeouts {
  int resolve_ms = 0;
  int connect_ms = 0;
  int send_ms = 0;
  int receive_ms = 0;
};

// A WinHTTP session with the user's proxy settings (automatic proxy: the user's settings, PAC, discovery) and
// `timeouts`, or an empty handle and `error` set to the failed call's description. The HTTPS client and the
// WebSocket client both start from one.
[[nodiscard]] InternetHandle open_winhttp_session(const SessionTimeouts& timeouts, std::string& error);

// "CALL failed: TEXT (CODE)" for a failed WinHTTP call. WinHTTP's own codes have no text in the system
// message table; the ones a PC meets in the field get a short one here.
[[nodiscard]] std::string describe_winhttp_error(std::string_view call, DWORD error);

}  // namespace quillane::win32

#include "control_channel.h"

#include <windows.h>

#include <winhttp.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "platform/win32/wide.h"

namespace quillane::testing {
namespace {

struct CloseInternet {
  void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using Internet = std::unique_ptr<void, CloseInternet>;

}  // namespace

Json control_call(const std::string& label, int port, const wchar_t* verb, const std::string& path,
                  const std::string& body) {
  auto fail = [&label](const std::string& what) {
    throw std::runtime_error(label + ": " + what + " (error " + std::to_string(GetLastError()) + ")");
  };
  Internet session(WinHttpOpen(L"quillane-test", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) fail("WinHttpOpen");
  // Some control calls wait on the stand-in's side for up to 15 s of their own.
  if (!WinHttpSetTimeouts(session.get(), 0, 10000, 30000, 60000)) fail("WinHttpSetTimeouts");
  Internet connection(WinHttpConnect(session.get(), L"127.0.0.1", static_cast<INTERNET_PORT>(port), 0));
  if (!connection) fail("WinHttpConnect");
  std::wstring wide_path = win32::to_wide(path);
  Internet request(WinHttpOpenRequest(connection.get(), verb, wide_path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                      WINHTTP_DEFAULT_ACCEPT_TYPES, 0));
  if (!request) fail("WinHttpOpenRequest");
  auto size = static_cast<DWORD>(body.size());
  void* data = size == 0 ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data());
  if (!WinHttpSendRequest(request.get(), L"Content-Type: application/json\r\n", static_cast<DWORD>(-1), data,
                          size, size, 0)) {
    fail("WinHttpSendRequest " + path);
  }
  if (!WinHttpReceiveResponse(request.get(), nullptr)) fail("WinHttpReceiveResponse " + path);
  DWORD status = 0;
  DWORD status_size = sizeof(status);
  if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size, WINHTTP_NO_HEADER_INDEX)) {
    fail("WinHttpQueryHeaders " + path);
  }
  std::string reply;
  char buffer[16384];
  DWORD read = 0;
  do {
    if (!WinHttpReadData(request.get(), buffer, sizeof(buffer), &read)) fail("WinHttpReadData " + path);
    reply.append(buffer, read);
  } while (read != 0);
  if (status != 200) throw std::runtime_error(label + ": " + path + " answered " + reply);
  return Json::parse(reply);
}

std::string test_environment(const std::string& name, const std::string& wrapper) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr || *value == '\0') {
    throw std::runtime_error(name + " is not set: run this program through " + wrapper);
  }
  return value;
}

}  // namespace quillane::testing

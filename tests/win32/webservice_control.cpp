#include "webservice_control.h"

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

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("web service control: " + what + " (error " + std::to_string(GetLastError()) +
                           ")");
}

}  // namespace

std::string test_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    throw std::runtime_error(std::string(name) +
                             " is not set: run this program through run_with_webservice.py");
  }
  return value;
}

WebServiceControl WebServiceControl::FromEnvironment() {
  return WebServiceControl(std::stoi(test_environment("QUILLANE_TEST_CONTROL_PORT")));
}

std::string WebServiceControl::base_url(const std::string& server) const {
  return call(L"GET", "/servers", "").at(server).at("base_url").get<std::string>();
}

void WebServiceControl::script(const std::string& server, const Json& script) const {
  call(L"POST", "/" + server + "/script", script.dump());
}

void WebServiceControl::reset(const std::string& server) const {
  call(L"POST", "/" + server + "/reset", "{}");
}

Json WebServiceControl::requests(const std::string& server) const {
  return call(L"GET", "/" + server + "/requests", "");
}

Json WebServiceControl::stats(const std::string& server) const {
  return call(L"GET", "/" + server + "/stats", "");
}

// Plain HTTP to 127.0.0.1: the control port is part of the test harness, not of what is tested.
Json WebServiceControl::call(const wchar_t* verb, const std::string& path, const std::string& body) const {
  Internet session(WinHttpOpen(L"quillane-test", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) fail("WinHttpOpen");
  Internet connection(WinHttpConnect(session.get(), L"127.0.0.1", static_cast<INTERNET_PORT>(port_), 0));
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
  char buffer[8192];
  DWORD read = 0;
  do {
    if (!WinHttpReadData(request.get(), buffer, sizeof(buffer), &read)) fail("WinHttpReadData " + path);
    reply.append(buffer, read);
  } while (read != 0);
  if (status != 200) throw std::runtime_error("web service control: " + path + " answered " + reply);
  return Json::parse(reply);
}

}  // namespace quillane::testing

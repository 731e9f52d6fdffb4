#include "relay_control.h"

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
  throw std::runtime_error("relay control: " + what + " (error " + std::to_string(GetLastError()) + ")");
}

std::string environment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr || *value == '\0') {
    throw std::runtime_error(name + " is not set: run this program through run_with_relays.py");
  }
  return value;
}

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

RelayControl RelayControl::FromEnvironment() {
  return RelayControl(std::stoi(environment("QUILLANE_TEST_RELAY_CONTROL_PORT")));
}

int RelayControl::port(const std::string& relay) const {
  return std::stoi(environment("QUILLANE_TEST_RELAY_" + upper(relay) + "_PORT"));
}

std::string RelayControl::url(const std::string& relay, const std::string& path_and_query) const {
  std::string scheme = relay == "plain" ? "ws" : "wss";
  return scheme + "://localhost:" + std::to_string(port(relay)) + path_and_query;
}

void RelayControl::reset(const std::string& relay) const {
  call(L"POST", "/" + relay + "/reset", "{}");
  call(L"POST", "/" + relay + "/accept", "{}");
}

void RelayControl::refuse(const std::string& relay, const std::string& mode, int status) const {
  call(L"POST", "/" + relay + "/refuse", Json{{"mode", mode}, {"status", status}}.dump());
}

Json RelayControl::connections(const std::string& relay, std::size_t count) const {
  return call(L"GET", "/" + relay + "/connections?timeout=15&count=" + std::to_string(count), "");
}

Json RelayControl::connection(const std::string& relay, int id, std::size_t messages, bool closed, bool text,
                              int timeout_s) const {
  std::string query = "?messages=" + std::to_string(messages) + "&timeout=" + std::to_string(timeout_s);
  if (closed) query += "&closed=1";
  if (text) query += "&text=1";
  return call(L"GET", connection_path(relay, id) + query, "");
}

void RelayControl::send(const std::string& relay, int id, const std::string& text,
                        std::size_t fragment) const {
  std::string query = fragment == 0 ? "" : "?fragment=" + std::to_string(fragment);
  call(L"POST", connection_path(relay, id) + "/send" + query, text);
}

void RelayControl::close(const std::string& relay, int id, int code, const std::string& reason) const {
  call(L"POST", connection_path(relay, id) + "/close", Json{{"code", code}, {"reason", reason}}.dump());
}

void RelayControl::drop(const std::string& relay, int id) const {
  call(L"POST", connection_path(relay, id) + "/drop", "");
}

void RelayControl::stall(const std::string& relay, int id) const {
  call(L"POST", connection_path(relay, id) + "/stall", "");
}

void RelayControl::resume(const std::string& relay, int id) const {
  call(L"POST", connection_path(relay, id) + "/resume", "");
}

std::string RelayControl::connection_path(const std::string& relay, int id) const {
  return "/" + relay + "/connections/" + std::to_string(id);
}

// Plain HTTP to 127.0.0.1: the control port is part of the test harness, not of what is tested.
Json RelayControl::call(const wchar_t* verb, const std::string& path, const std::string& body) const {
  Internet session(WinHttpOpen(L"quillane-test", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) fail("WinHttpOpen");
  // Waits on the relay side last up to 15 s of their own.
  if (!WinHttpSetTimeouts(session.get(), 0, 10000, 30000, 60000)) fail("WinHttpSetTimeouts");
  Internet connection(WinHttpConnect(session.get(), L"127.0.0.1", static_cast<INTERNET_PORT>(port_), 0));
  if (!connection) fail("WinHttpConnect");
  std::wstring wide_path = win32::to_wide(path);
  Internet request(WinHttpOpenRequest(connection.get(), verb, wide_path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                      WINHTTP_DEFAULT_ACCEPT_TYPES, 0));
  if (!request) fail("WinHttpOpenRequest");
  auto size = static_cast<DWORD>(body.size());
  void* data = size == 0 ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data());
  if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, data, size, size, 0)) {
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
  if (status != 200) throw std::runtime_error("relay control: " + path + " answered " + reply);
  return Json::parse(reply);
}

}  // namespace quillane::testing

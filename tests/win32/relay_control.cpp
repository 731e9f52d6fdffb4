#include "relay_control.h"

#include "control_channel.h"

namespace quillane::testing {
namespace {

std::string environment(const std::string& name) { return test_environment(name, "run_with_relays.py"); }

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

Json RelayControl::call(const wchar_t* verb, const std::string& path, const std::string& body) const {
  return control_call("relay control", port_, verb, path, body);
}

}  // namespace quillane::testing

#include "webservice_control.h"

#include "control_channel.h"

namespace quillane::testing {
namespace {

const char* const kWrapper = "run_with_webservice.py";

}  // namespace

std::string test_environment(const char* name) { return test_environment(name, kWrapper); }

WebServiceControl WebServiceControl::FromEnvironment() {
  return WebServiceControl(std::stoi(test_environment("QUILLANE_TEST_CONTROL_PORT", kWrapper)));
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

Json WebServiceControl::call(const wchar_t* verb, const std::string& path, const std::string& body) const {
  return control_call("web service control", port_, verb, path, body);
}

}  // namespace quillane::testing

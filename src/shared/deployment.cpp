#include "shared/deployment.h"

#include "shared/diag.h"
#include "shared/jsonform.h"
#include "shared/text.h"

namespace quillane {
namespace {

std::optional<AesIv> parse_iv(const std::string& hex) {
  AesIv iv{};
  if (hex.size() != iv.size() * 2) return std::nullopt;
  for (std::size_t i = 0; i < iv.size(); ++i) {
    int high = hex_digit_value(hex[2 * i]);
    int low = hex_digit_value(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    iv[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return iv;
}

// The scheme and at least one character after it.
bool starts_with_https(const std::string& url) {
  return url.size() > 8 && starts_with_ignoring_case(url, "https://");
}

}  // namespace

DeploymentCheck check_deployment(std::string_view text) {
  DeploymentCheck result;
  auto refuse = [&result](std::string what) {
    result.problem = std::move(what);
    return result;
  };
  auto parsed = parse_outside_json(text);
  if (!parsed) return refuse(parsed.problem);
  auto& json = parsed.value;
  if (!json->is_object()) return refuse("does not hold a JSON object");

  for (const char* name : {"url", "serverlistpassphrase", "serverlistiv", "source"}) {
    auto it = json->find(name);
    if (it == json->end()) return refuse(std::string("has no member \"") + name + "\"");
    if (!it->is_string() || it->get_ref<const std::string&>().empty()) {
      return refuse(std::string("member \"") + name + "\" is not a non-empty text");
    }
  }
  Deployment dep;
  dep.url = (*json)["url"].get<std::string>();
  if (!starts_with_https(dep.url) || dep.url.back() != '/') {
    return refuse("member \"url\" is not an https URL ending in \"/\"");
  }
  dep.serverlistpassphrase = (*json)["serverlistpassphrase"].get<std::string>();
  auto iv = parse_iv((*json)["serverlistiv"].get<std::string>());
  if (!iv) return refuse("member \"serverlistiv\" is not 32 hexadecimal digits (16 bytes)");
  dep.serverlistiv = *iv;
  dep.source = (*json)["source"].get<std::string>();
  result.value = std::move(dep);
  return result;
}

std::optional<Deployment> load_deployment(const Platform& pf) {
  const std::string path = join_path(pf.environment.executable_folder(), kDeploymentFile);
  auto problem = [&](const std::string& what) {
    diag("Cannot start: " + path + " " + what);
    return std::nullopt;
  };
  if (!pf.files.file_exists(path)) return problem("is missing");
  auto text = pf.files.read_file(path);
  if (!text) return problem("cannot be read");
  auto checked = check_deployment(*text);
  if (!checked.value) return problem(checked.problem);
  return checked.value;
}

}  // namespace quillane

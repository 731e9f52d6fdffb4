#include "shared/api.h"

#include "shared/base64.h"
#include "shared/diag.h"
#include "shared/failure.h"
#include "shared/ipaddress.h"
#include "shared/localfiles.h"
#include "shared/text.h"

namespace quillane {
namespace {

const char* const kSessionExpiredTitle = "Session Expired";
const char* const kSessionExpiredText =
    "You have logged in from another device. Please sign in again for your security.";

// Sends one request; a call failure (no reply at all) throws.
HttpReply post(const Platform& pf, const Deployment& dep, const std::string& endpoint,
               const FormMembers& members) {
  auto reply = pf.http.post_form(dep.url + endpoint, form_encode(members));
  if (!reply) throw Failure("The web service did not answer " + endpoint);
  return *reply;
}

// The JSON of a 200 reply; a body that is not JSON is a call failure.
Json reply_json(const HttpReply& reply, const std::string& endpoint) {
  auto json = parse_outside_json(reply.body);
  if (!json) throw Failure("The web service's reply to " + endpoint + " " + json.problem);
  return std::move(*json.value);
}

const Json* find_member(const Json& reply, const char* name) {
  if (!reply.is_object()) return nullptr;
  auto it = reply.find(name);
  return it == reply.end() ? nullptr : &*it;
}

// A reply member as text: a string as it stands, absent or null as empty, any other value as its JSON text.
std::string text_member(const Json& reply, const char* name) {
  const Json* member = find_member(reply, name);
  if (member == nullptr || member->is_null()) return std::string();
  if (member->is_string()) return member->get<std::string>();
  return dump_line(*member);
}

std::optional<std::string> status_of(const Json& reply) {
  const Json* status = find_member(reply, "status");
  if (status == nullptr) return std::nullopt;
  return status->is_string() ? status->get<std::string>() : dump_line(*status);
}

std::string required_status(const Json& reply, const std::string& endpoint) {
  auto status = status_of(reply);
  if (!status) throw Failure("The web service's reply to " + endpoint + " has no status");
  return *status;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    std::uint32_t code = length == 1 ? c : c & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
    static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

}  // namespace

std::string form_encode(const FormMembers& members) {
  std::string body;
  auto append = [&body](const std::string& text) {
    for (unsigned char c : text) {
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '.' || c == '_' || c == '~') {
        body += static_cast<char>(c);
      } else if (c == ' ') {
        body += '+';
      } else {
        body += '%';
        body += kHexDigits[c >> 4];
        body += kHexDigits[c & 15];
      }
    }
  };
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i > 0) body += '&';
    append(members[i].first);
    body += '=';
    append(members[i].second);
  }
  return body;
}

LoginResult login_exchange(GlobalVars& gv, const Platform& pf, const Deployment& dep,
                           const std::string& username, const std::string& password) {
  const std::string endpoint = "login.php";
  auto host = pf.environment.host_name();
  if (!host) throw Failure("Cannot get this computer's host name");
  HttpReply reply = post(pf, dep, endpoint,
                         {{"username", username},
                          {"password", password},
                          {"pcname", *host},
                          {"ipaddress", get_ip_address(pf)},
                          {"pchash", gv.pchash.get()},
                          {"login", "true"}});
  if (reply.status != 200) return LoginRefused{};
  Json json = reply_json(reply, endpoint);
  if (required_status(json, endpoint) != "success") return LoginRefused{};
  if (find_member(json, "token") == nullptr) throw Failure("The web service's login reply has no token");
  std::string userhash =
      find_member(json, "userhash") == nullptr ? "Unknown User" : text_member(json, "userhash");
  return LoginAccepted{userhash, text_member(json, "token")};
}

PcNameResult getpcname(GlobalVars& gv, const Platform& pf, const Deployment& dep) {
  const std::string endpoint = "getpcname.php";
  HttpReply reply = post(pf, dep, endpoint,
                         {{"ipaddress", get_ip_address(pf)},
                          {"pchash", gv.pchash.get()},
                          {"userhash", gv.userhash.get()},
                          {"getpcs", "true"}});
  if (reply.status != 200) return NoResult{};
  Json json = reply_json(reply, endpoint);
  std::string status = required_status(json, endpoint);
  if (status == "nopc") return NoPc{};
  if (status != "success") return NoResult{};
  gv.pchash.set(text_member(json, "pchash"));
  // Without a PC identity from the web service the stored one must not linger; a new one is written by the
  // caller once it has the rest of the identity.
  if (gv.pchash.get().empty()) updateconfig(gv, pf, gv.username.get(), gv.userhash.get());
  return text_member(json, "pcname");
}

SavePcResult savepc(GlobalVars& gv, const Platform& pf, const Deployment& dep, const std::string& pcname,
                    const std::string& userhash, const std::string& what) {
  const std::string endpoint = "savepc.php";
  HttpReply reply = post(pf, dep, endpoint,
                         {{"userhash", userhash},
                          {"pcname", pcname},
                          {"savepc", "true"},
                          {"what", what},
                          {"ipaddress", get_ip_address(pf)},
                          {"pchash", gv.pchash.get()},
                          {"usertoken", gv.usertoken.get()}});
  if (reply.status != 200) return SavePcResult::done;
  Json json = reply_json(reply, endpoint);
  auto status = status_of(json);
  if (status == "invalidtoken") {
    pf.dialogs.info(kSessionExpiredTitle, kSessionExpiredText);
    return SavePcResult::invalidtoken;
  }
  if (status == "success") {
    gv.pcname.set(pcname);
    // An update renames a PC that already has its identity: a reply without one keeps the stored pchash,
    // which the service needs to register (an empty one would leave it waiting for ever).
    std::string pchash = text_member(json, "pchash");
    if (!pchash.empty() || what != "update") gv.pchash.set(pchash);
    pf.dialogs.info("Success", "PC name updated!");
    updateconfig(gv, pf, gv.username.get(), gv.userhash.get());
  }
  return SavePcResult::done;
}

MacroListResult getmacrolist(GlobalVars& gv, const Platform& pf, const Deployment& dep) {
  const std::string endpoint = "macros.php";
  HttpReply reply = post(pf, dep, endpoint, {{"usertoken", gv.usertoken.get()}, {"what", "get"}});
  if (reply.status != 200) return NoResult{};
  Json json = reply_json(reply, endpoint);
  auto status = status_of(json);
  if (status == "invalidtoken") {
    pf.dialogs.info(kSessionExpiredTitle, kSessionExpiredText);
    return InvalidToken{};
  }
  if (status != "success") return NoResult{};
  const Json* data = find_member(json, "data");
  return data == nullptr ? Json::array() : *data;
}

std::string getserverlists(GlobalVars& gv, const Platform& pf, const Deployment& dep) {
  const std::string endpoint = "getserverlists.php";
  try {
    HttpReply reply = post(pf, dep, endpoint, {{"userhash", gv.userhash.get()}});
    if (reply.status != 200)
      throw Failure("The web service answered " + endpoint + " with status " + std::to_string(reply.status));
    Json json = reply_json(reply, endpoint);
    auto status = status_of(json);
    if (status != "success")
      throw Failure("The web service refused the relay list (" + status.value_or("no status") + ")");
    const Json* data = find_member(json, "data");
    if (data == nullptr || !data->is_string()) throw Failure("The relay list reply has no data");
    auto plain = decrypt(pf, dep, data->get<std::string>());
    if (!plain) throw Failure("The relay list cannot be decrypted");
    auto list = parse_outside_json(*plain);
    if (!list) throw Failure("The decrypted relay list " + list.problem);
    if (!list.value->is_array()) throw Failure("The decrypted relay list is not a JSON list");
    gv.serverlist.set(*list.value);
    return "success";
  } catch (const Failure& failure) {
    diag(failure.what());
    return "error";
  }
}

std::optional<std::string> decrypt(const Platform& pf, const Deployment& dep,
                                   const std::string& base64_text) {
  auto ciphertext = base64_decode(base64_text);
  if (!ciphertext || ciphertext->empty() || ciphertext->size() % 16 != 0) return std::nullopt;
  auto key = pf.crypto.sha256(dep.serverlistpassphrase);
  if (!key) return std::nullopt;
  auto plain = pf.crypto.aes256_cbc_decrypt(*key, dep.serverlistiv, *ciphertext);
  if (!plain || plain->empty()) return std::nullopt;
  auto pad = static_cast<unsigned char>(plain->back());
  if (pad < 1 || pad > 16 || pad > plain->size()) return std::nullopt;
  for (std::size_t i = plain->size() - pad; i < plain->size(); ++i) {
    if (static_cast<unsigned char>((*plain)[i]) != pad) return std::nullopt;
  }
  plain->resize(plain->size() - pad);
  if (!is_valid_utf8(*plain)) return std::nullopt;
  return plain;
}

}  // namespace quillane

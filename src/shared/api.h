#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/platform.h"
#include "shared/deployment.h"
#include "shared/globalvars.h"
#include "shared/jsonform.h"

namespace quillane {

// The client of the operator account's web service. Each operation is one blocking HTTPS POST of a form;
// a call failure (no connection, TLS, a broken transfer, a 200 reply that is not JSON, a required member
// missing) throws Failure and ends the caller's action.

using FormMembers = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded: UTF-8, percent-escapes, a blank as "+", members in the given order.
[[nodiscard]] std::string form_encode(const FormMembers& members);

struct LoginAccepted {
  std::string userhash;
  std::string token;
};
struct LoginRefused {};
using LoginResult = std::variant<LoginAccepted, LoginRefused>;

// The login exchange with login.php, as the setup application's login sends it.
[[nodiscard]] LoginResult login_exchange(GlobalVars& gv, const Platform& pf, const Deployment& dep,
                                         const std::string& username, const std::string& password);

struct NoPc {};
struct NoResult {};
// A PC name (possibly empty), the no-PC result, or no result.
using PcNameResult = std::variant<std::string, NoPc, NoResult>;
[[nodiscard]] PcNameResult getpcname(GlobalVars& gv, const Platform& pf, const Deployment& dep);

enum class SavePcResult { invalidtoken, done };
[[nodiscard]] SavePcResult savepc(GlobalVars& gv, const Platform& pf, const Deployment& dep,
                                  const std::string& pcname, const std::string& userhash, const std::string& what);

struct InvalidToken {};
// The reply's `data` as it came (normally an array of objects with `macroname`), `invalidtoken`, or no result.
using MacroListResult = std::variant<Json, InvalidToken, NoResult>;
[[nodiscard]] MacroListResult getmacrolist(GlobalVars& gv, const Platform& pf, const Deployment& dep);

// Fetches and decrypts the relay list into `serverlist`; "success", or "error" for every other outcome (the
// list then stays as it was). Never throws.
[[nodiscard]] std::string getserverlists(GlobalVars& gv, const Platform& pf, const Deployment& dep);

// The relay list's cipher: Base64, AES-256-CBC with SHA-256(passphrase) as key, PKCS#7, UTF-8. No value when
// any step fails.
[[nodiscard]] std::optional<std::string> decrypt(const Platform& pf, const Deployment& dep,
                                                 const std::string& base64_text);

}  // namespace quillane

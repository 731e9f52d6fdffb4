#include "setup/quillane.h"

#include <type_traits>
#include <variant>
#include <vector>

#include "shared/api.h"
#include "shared/diag.h"
#include "shared/failure.h"
#include "shared/ipaddress.h"
#include "shared/localfiles.h"

namespace quillane {
namespace {

// The macro names of a macro-list result, in the order received; a result that is not a list of entries
// with a text `macroname` ends the login action.
std::vector<std::string> macro_names(const MacroListResult& result) {
  const Json* data = std::get_if<Json>(&result);
  if (data == nullptr) throw Failure("The web service gave no macro list");
  if (!data->is_array()) throw Failure("The web service's macro list is not a list");
  std::vector<std::string> names;
  for (const Json& entry : *data) {
    auto name = entry.is_object() ? entry.find("macroname") : entry.end();
    if (!entry.is_object() || name == entry.end() || !name->is_string())
      throw Failure("An entry of the web service's macro list has no macro name");
    names.push_back(name->get<std::string>());
  }
  return names;
}

}  // namespace

std::optional<std::string> prepare_setup(GlobalVars& gv, const Platform& pf) {
  auto appdata = pf.environment.appdata();
  if (!appdata) return "The program data folder cannot be found: the APPDATA variable is not set.";
  if (!create_program_directory_in_appdata(gv, pf)) {
    return "The program data folder " + join_path(*appdata, "Quillane") +
           " or its Macros folder cannot be made. Quillane cannot start.";
  }
  try {
    read_config_at_startup(gv, pf);
  } catch (const Failure& failure) {
    diag(failure.what());
    return std::string(failure.what()) + ".\n\nQuillane cannot start; the file was left as it is.";
  }
  return std::nullopt;
}

std::string window_title(const GlobalVars& gv) { return gv.windowtitle + " " + gv.version; }

std::string confirmation_message(const std::string& ip_address, const std::string& pcname) {
  return "IP address: " + ip_address + " is already registered as " + pcname +
         " \nWould you like to restore it or create a new PC client?";
}

bool Login::check_login(LoginView& view) {
  try {
    return login_steps(view);
  } catch (const Failure& failure) {
    diag("Login abandoned: " + std::string(failure.what()));
    return false;
  }
}

bool Login::login_steps(LoginView& view) {
  const std::string username = view.username_text();
  auto result = login_exchange(gv_, pf_, dep_, username, view.password_text());
  const auto* accepted = std::get_if<LoginAccepted>(&result);
  if (accepted == nullptr) {
    view.show_error(kInvalidCredentials);
    return false;
  }
  gv_.userhash.set(accepted->userhash);
  gv_.username.set(username);
  gv_.usertoken.set(accepted->token);

  auto lookup = getpcname(gv_, pf_, dep_);
  if (std::holds_alternative<NoPc>(lookup)) {
    register_as_new();
  } else if (const auto* found = std::get_if<std::string>(&lookup)) {
    if (gv_.firstrun) {
      auto choice = view.confirm(confirmation_message(get_ip_address(pf_), *found));
      // The close box keeps the previous choice.
      if (choice) dialogipexistsres_ = *choice;
    }
    if (dialogipexistsres_ == Confirmation::create_new) {
      register_as_new();
    } else {
      gv_.pcname.set(*found);
    }
  } else {
    gv_.pcname.set(std::string());
  }

  updateconfig(gv_, pf_, gv_.username.get(), gv_.userhash.get());
  gv_.macrolist.set(macro_names(getmacrolist(gv_, pf_, dep_)));
  return true;
}

void Login::register_as_new() {
  auto host = pf_.environment.host_name();
  if (!host) throw Failure("Cannot get this computer's host name");
  // Whatever the outcome (a success, an expired session, a refusal), the login goes on with the rest.
  (void)savepc(gv_, pf_, dep_, *host, gv_.userhash.get(), "new");
}

}  // namespace quillane

#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"
#include "shared/deployment.h"
#include "shared/globalvars.h"

namespace quillane {

// The setup application's start-up and its login window's logic. The Win32 window shows what this decides
// and hands the button's press to check_login; everything runs on the GUI thread.

// Prepares the program data directory and reads config.json, or writes the first-run content when there is
// none. No value when the program can go on; otherwise the text of the error box to show before it ends. A
// config.json that exists but cannot be read is left as it is: it is never replaced by first-run content.
[[nodiscard]] std::optional<std::string> prepare_setup(GlobalVars& gv, const Platform& pf);

// The title of the setup application's windows.
[[nodiscard]] std::string window_title(const GlobalVars& gv);

// The confirmation dialog's choice, kept for the whole run.
enum class Confirmation { none, restore, create_new };

// The text of the confirmation dialog for a PC that the web service already knows at this address.
[[nodiscard]] std::string confirmation_message(const std::string& ip_address, const std::string& pcname);

inline constexpr const char* kInvalidCredentials = "Invalid Credentials";

// What the login window offers to the login action.
class LoginView {
 public:
  virtual ~LoginView() = default;

  [[nodiscard]] virtual std::string username_text() const = 0;
  [[nodiscard]] virtual std::string password_text() const = 0;
  // The red line under the button.
  virtual void show_error(const std::string& text) = 0;
  // Shows the modal "Confirmation" dialog and waits until it is closed: the button pressed, or no value when
  // it was closed by its close box.
  [[nodiscard]] virtual std::optional<Confirmation> confirm(const std::string& message) = 0;
};

class Login {
 public:
  // All three must outlive this object.
  Login(GlobalVars& gv, const Platform& pf, const Deployment& dep) : gv_(gv), pf_(pf), dep_(dep) {}

  // The user name the field starts with, and whether the operator may change it: a stored account binds
  // this PC to that account.
  [[nodiscard]] std::string initial_username() const { return gv_.username.get(); }
  [[nodiscard]] bool username_editable() const { return gv_.username.get().empty(); }

  // The action of the "Login" button. True when the account is in, the PC's identity is stored and the macro
  // names are fetched: the home window then replaces the login window. False leaves the window as it is,
  // ready for another attempt; a failed step is reported as a diagnostic line.
  [[nodiscard]] bool check_login(LoginView& view);

  [[nodiscard]] Confirmation dialogipexistsres() const { return dialogipexistsres_; }

 private:
  bool login_steps(LoginView& view);
  void register_as_new();

  GlobalVars& gv_;
  const Platform& pf_;
  const Deployment& dep_;
  Confirmation dialogipexistsres_ = Confirmation::none;
};

}  // namespace quillane

#pragma once

#include <string>

#include "platform/platform.h"
#include "shared/deployment.h"
#include "shared/globalvars.h"

namespace quillane {

// The logic of the home window's "Client Setup" tab, its autostart registration and "Restart Service". The
// Win32 window shows what this decides and hands its controls' actions here; everything runs on the GUI
// thread.

inline constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const char* kAutostartName = "Quillane";
inline constexpr const char* kServiceExecutable = "quillaneservice.exe";
inline constexpr const char* kServiceKillCommand = "taskkill /f /im quillaneservice.exe";
// How long "Restart Service" waits for the service to end when asked, and again after ending it by force.
inline constexpr double kServiceStopWait = 3.0;
inline constexpr const char* kHashText = "Auto Generated";
inline constexpr const char* kStaticIpNote = "Each PC must have a static IP address.";
inline constexpr const char* kRecommendedNote = "Recommended for traditional setup.";

// What the Client Setup tab offers to its actions.
class HomeView {
 public:
  virtual ~HomeView() = default;

  [[nodiscard]] virtual std::string pcname_text() const = 0;
  // The read-only field beside "IP Address".
  virtual void show_ip_text(const std::string& text) = 0;
  // The red note under "IP Address" and the blue note under "PC Hash".
  virtual void show_notes(bool static_ip_note, bool recommended_note) = 0;
  // Closes the home window, which ends the program.
  virtual void close() = 0;
};

// Writes the Run value `name`, the service path in double quotes, under the current user's existing Run key,
// and switches the entry on again where the user switched it off in Windows' list of startup apps; a failure,
// and a switch made, are one diagnostic line each.
void add_to_startup(const Platform& pf, const std::string& service_path, const std::string& name);

class HomePage {
 public:
  // Computes the service path and registers the service to start at logon: the first steps of every opening
  // of the home window. All three must outlive this object.
  HomePage(GlobalVars& gv, const Platform& pf, const Deployment& dep);

  // quillaneservice.exe in the folder of this program's executable, the folder that holds both programs,
  // wherever the setup application was started from.
  [[nodiscard]] const std::string& service_path() const { return service_path_; }
  // The PC name field's first text: the stored name, or this computer's host name when there is none.
  [[nodiscard]] std::string initial_pcname() const;
  // The PC-id mode as stored when the window opened; a mode other than "ipaddress" and "pchash" selects
  // neither radio button.
  [[nodiscard]] const std::string& initial_mode() const { return initial_mode_; }

  // Applies and stores the PC-id mode; run at opening and on every click of a radio button.
  void update_entry_states(HomeView& view, const std::string& mode);
  // The action of "Save Changes".
  void save_data(HomeView& view);
  // The action of "Restart Service": asks the running service to end; only one that has not gone after a
  // few seconds, or a copy still listed (an older version, which cannot be asked), is ended by force (every
  // running copy). Then starts the service again.
  void restartservice();

 private:
  [[nodiscard]] bool service_process_listed() const;

  GlobalVars& gv_;
  const Platform& pf_;
  const Deployment& dep_;
  std::string service_path_;
  std::string initial_mode_;
};

}  // namespace quillane

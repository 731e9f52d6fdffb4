// hold_service_mutex.exe: stands in for a copy of the service that the installer can neither ask to end nor
// end by force (one started with administrator rights): it holds this user's service mutex under another
// image name, ignores the stop event, prints "holding" and waits until it is killed.
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/service_instance.h"

int wmain() {
  wchar_t user[256];
  DWORD size = 256;
  if (!GetUserNameW(user, &size)) return 1;
  HANDLE mutex = CreateMutexW(nullptr, TRUE, quillane::service_mutex_name(user).c_str());
  if (mutex == nullptr || GetLastError() == ERROR_ALREADY_EXISTS) return 1;
  std::printf("holding\n");
  std::fflush(stdout);
  Sleep(INFINITE);
  return 0;
}

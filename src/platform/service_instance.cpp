#include "platform/service_instance.h"

namespace quillane {

std::wstring service_mutex_name(const std::wstring& user_name) {
  return L"Local\\Quillane.Service." + user_name;
}

std::wstring service_stop_event_name(const std::wstring& user_name) {
  return L"Local\\Quillane.Service.Stop." + user_name;
}

}  // namespace quillane

#include "shared/ipaddress.h"

#include "shared/failure.h"

namespace quillane {

std::string get_ip_address(const Platform& pf) {
  auto host = pf.environment.host_name();
  if (!host) throw Failure("Cannot get this computer's host name");
  auto address = pf.environment.resolve_ipv4(*host);
  if (!address) throw Failure("Cannot resolve the host name " + *host + " to an IPv4 address");
  return *address;
}

}  // namespace quillane

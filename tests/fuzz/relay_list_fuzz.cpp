// The relay-list reply of the web service and its decryption. The first byte chooses what the rest is: the
// reply body as it comes over the network, or the plain text of the list, which is encrypted here the way the
// web service does it, so that the unpadding, the UTF-8 check and the list's JSON are reached.
#include <cstddef>
#include <cstdint>

#include "fakes/fake_service.h"
#include "fakes/relay_list_cipher.h"
#include "fuzz_common.h"
#include "memory_bound.h"
#include "shared/api.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillane;
  fuzzing::MemoryBound bound(size);
  if (size == 0) return 0;
  fuzzing::SilentDiagnostics quiet;
  testing::FakePlatform fake;
  GlobalVars gv{fake.clock.now()};
  const Deployment dep = testing::test_deployment();
  const std::string rest = fuzzing::as_text(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    fake.http.reply(200, rest);
  } else {
    fake.http.reply(200, testing::relay_list_reply(dep.serverlistpassphrase, dep.serverlistiv, rest));
  }
  if (getserverlists(gv, fake.platform, dep) == "success") {
    // The service walks the list to choose a relay; the list must be one it can write out again.
    (void)dump_line(gv.serverlist.get());
  }
  return 0;
}

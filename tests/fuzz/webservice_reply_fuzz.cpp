// The replies of the web service's other calls (login, PC lookup, registration, macro list), each fed the
// same body with the status the first byte gives.
#include <cstddef>
#include <cstdint>

#include "fakes/fake_service.h"
#include "fuzz_common.h"
#include "memory_bound.h"
#include "shared/api.h"
#include "shared/failure.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillane;
  fuzzing::MemoryBound bound(size);
  if (size == 0) return 0;
  fuzzing::SilentDiagnostics quiet;
  testing::FakePlatform fake;
  GlobalVars gv{fake.clock.now()};
  const Deployment dep = testing::test_deployment();
  const int status = data[0] < 200 ? 200 : 500;
  const std::string body = fuzzing::as_text(data + 1, size - 1);
  const auto call = [&](auto&& run) {
    fake.http.reply(status, body);
    // A reply that is not usable fails the call; that is the callers' business, not a fault.
    try {
      run();
    } catch (const Failure&) {
    }
  };
  call([&] { (void)login_exchange(gv, fake.platform, dep, "operator", "secret"); });
  call([&] { (void)getpcname(gv, fake.platform, dep); });
  call([&] { (void)savepc(gv, fake.platform, dep, "PC 1", "123", "new"); });
  call([&] {
    auto list = getmacrolist(gv, fake.platform, dep);
    if (auto* names = std::get_if<Json>(&list)) (void)dump_line(*names);
  });
  return 0;
}

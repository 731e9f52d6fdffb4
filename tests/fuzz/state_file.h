#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "fakes/fake_service.h"
#include "fuzz_common.h"
#include "shared/failure.h"
#include "shared/localfiles.h"

namespace quillane::fuzzing {

// Puts the input where a state file lives and runs `read` over it; a reader that refuses the content fails
// with Failure, which its caller reports, so that is no fault.
inline void with_state_file(const std::string& path, const std::uint8_t* data, std::size_t size,
                            const std::function<void(GlobalVars&, const Platform&)>& read) {
  SilentDiagnostics quiet;
  testing::FakePlatform fake;
  GlobalVars gv{fake.clock.now()};
  (void)create_program_directory_in_appdata(gv, fake.platform);
  fake.files.put(path, as_text(data, size));
  try {
    read(gv, fake.platform);
  } catch (const Failure&) {
  }
}

}  // namespace quillane::fuzzing

#pragma once

#include <iosfwd>
#include <string_view>

namespace quillane {

// Writes one diagnostic line to standard output (the only place diagnostics go). Whole lines from several
// threads never interleave, and each line is flushed at once so a watcher of a redirected stdout sees it.
void diag(std::string_view line);

// Sends diagnostic lines to `out` instead of standard output (nullptr restores it); returns the previous
// target. For tests that check what was reported.
std::ostream* set_diag_output(std::ostream* out);

}  // namespace quillane

#pragma once

#include <functional>
#include <iosfwd>
#include <string_view>

namespace quillane {

// Writes one diagnostic line to standard output, or to the program's log file once set_diag_sink has named
// one (a program started with no redirected output). Whole lines from several threads never interleave, and
// each line is flushed at once so a watcher of a redirected stdout sees it.
void diag(std::string_view line);

// Sends diagnostic lines to `out` instead of standard output (nullptr restores it); returns the previous
// target. For tests that check what was reported, and for the setup application's boxes; it takes precedence
// over the sink.
std::ostream* set_diag_output(std::ostream* out);

// Hands every diagnostic line (without its line end) to `sink` in place of standard output; an empty
// function restores standard output. The sink is called under the diagnostic lock, one line at a time, and
// must not call diag itself.
void set_diag_sink(std::function<void(std::string_view)> sink);

}  // namespace quillane

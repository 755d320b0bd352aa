#pragma once

// The process-wide output switches set from the global flags. The start-up steps set them once,
// before any command runs; afterwards any thread may read them.
namespace vantrel::output {

// --no-color: the printers use bracketed markers, and no text carries colour escapes.
void disable_colors();
bool colors_disabled();

// --plain: ASCII markers in the printers and the thin banner. Does not turn colour off.
void enable_plain_output();
bool plain_output();

}  // namespace vantrel::output

#pragma once
// CLI11's command and option types, declared for headers that only name them. CLI11's own header
// is large and compiles its functions into every unit that includes it, so only the files that
// build or read a command tree include it.

namespace CLI {
class App;
class Option;
}  // namespace CLI

#include "output/stdout_writer.hpp"

#include <cstdio>

namespace vantrel::output {

void write_stdout(std::string_view text) {
  flockfile(stdout);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  funlockfile(stdout);
}

}  // namespace vantrel::output

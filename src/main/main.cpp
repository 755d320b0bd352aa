#include "cli/cli.hpp"
#include "output/banner.hpp"

int main(int argc, char** argv) {
  // Help, version and command-line errors end the process inside the parse.
  [[maybe_unused]] const vantrel::cli::Cli cli = vantrel::cli::Cli::parse(argc, argv);
  vantrel::output::print_banner();
  return 0;
}

// lsp_offer_probe: the language-server plug-in step of the `code` launch alone, as a process, for
// the shell cases that answer its questions on a real terminal (under `script`).
//
//   lsp_offer_probe [--quiet] [--headless PROMPT]
//
// Runs code_lsp::offer_lsp_plugin with the process's own terminal, cache directory and agent CLI
// (`claude` on PATH) and an output buffer at level 1, then flushes the buffer once more, as the
// launch does at its next step. Exits 0, or 1 with the error on standard error.
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "commands/code_lsp/lsp_offer.hpp"
#include "errors/app_error.hpp"
#include "output/output_buffer.hpp"

int main(int argc, char** argv) {
  using namespace vantrel;
  bool quiet = false;
  std::optional<std::string> headless;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--quiet") {
      quiet = true;
    } else if (flag == "--headless" && i + 1 < argc) {
      headless = argv[++i];
    } else {
      std::cerr << "usage: lsp_offer_probe [--quiet] [--headless PROMPT]\n";
      return 2;
    }
  }
  output::OutputBuffer buffer{.level = 1};
  try {
    commands::code_lsp::offer_lsp_plugin(quiet, headless, buffer);
  } catch (const AppError& error) {
    std::cerr << error.message() << "\n";
    return 1;
  }
  if (buffer.flush()) return 1;
  return 0;
}

/*
 * Turns a command's name into a thrown not-implemented AppError, so control never returns to the
 * caller.
 */
#include "commands/not_built.hpp"

#include <fmt/format.h>

#include "errors/app_error.hpp"

namespace vantrel::commands {

void fail_not_built(std::string_view what) {
  throw AppError::not_implemented(fmt::format("{} is not built yet", what));
}

}  // namespace vantrel::commands

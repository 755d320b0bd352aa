/*
 * Decides whether output is coloured and wraps text in SGR sequences. The forms without inputs
 * gather the --no-color switch, the environment and the state of stdout, and hand them to the
 * forms that hold the rules. paint applies a style, taking the escape decision from its caller or
 * from color_escapes_enabled.
 */
#include "output/color.hpp"

#include <unistd.h>

#include "output/switches.hpp"

namespace vantrel::output {

namespace {

bool is_set_and_not_empty(const std::optional<std::string>& value) {
  return value && !value->empty();
}

std::string_view sgr_code(Color color) {
  switch (color) {
    case Color::Red:
      return "31";
    case Color::Green:
      return "32";
    case Color::Yellow:
      return "33";
    case Color::Cyan:
      return "36";
    case Color::BrightBlack:
      return "90";
    case Color::BrightCyan:
      return "96";
    case Color::Blue:
      return "34";
  }
  // Reached only by a value outside the enum; 39 is the SGR code for the default foreground.
  return "39";
}

}  // namespace

bool stdout_is_terminal() {
  return ::isatty(STDOUT_FILENO) == 1;
}

// The first rule that matches decides, so NO_COLOR wins when FORCE_COLOR is set as well. Empty
// values of either are ignored.
bool colors_enabled(bool color_disabled, const config::EnvLookup& env, bool stdout_terminal) {
  if (color_disabled) return false;
  if (is_set_and_not_empty(config::env_text("NO_COLOR", env))) return false;
  if (is_set_and_not_empty(config::env_text("FORCE_COLOR", env))) return true;
  return stdout_terminal;
}

bool colors_enabled() {
  return colors_enabled(colors_disabled(), config::process_env(), stdout_is_terminal());
}

// Here the forcing variable is tested before NO_COLOR, the reverse of colors_enabled. The
// variables are read without the emptiness test, so an empty CLICOLOR_FORCE also forces escapes.
bool color_escapes_enabled(bool color_disabled, const config::EnvLookup& env, bool stdout_terminal) {
  if (color_disabled) return false;
  if (auto force = env("CLICOLOR_FORCE"); force && *force != "0") return true;
  if (env("NO_COLOR")) return false;
  auto clicolor = env("CLICOLOR");
  return (!clicolor || *clicolor != "0") && stdout_terminal;
}

bool color_escapes_enabled() {
  return color_escapes_enabled(colors_disabled(), config::process_env(), stdout_is_terminal());
}

bool is_dumb_terminal(const config::EnvLookup& env) {
  return config::env_text("TERM", env) == "dumb";
}

// Codes are joined with semicolons: bold with cyan gives "1;36". The closing reset ends every
// style, so painted text placed inside other painted text also ends the outer style. Empty text
// stays empty, without stray escapes.
std::string paint(std::string_view text, Style style, bool escapes) {
  std::string codes;
  auto add = [&codes](std::string_view code) {
    if (!codes.empty()) codes += ';';
    codes += code;
  };
  if (style.bold) add("1");
  if (style.dimmed) add("2");
  if (style.underline) add("4");
  if (style.color) add(sgr_code(*style.color));
  if (!escapes || codes.empty() || text.empty()) return std::string(text);
  return "\x1b[" + codes + "m" + std::string(text) + "\x1b[0m";
}

std::string paint(std::string_view text, Style style) {
  return paint(text, style, color_escapes_enabled());
}

}  // namespace vantrel::output

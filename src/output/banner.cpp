/*
 * Composes the banner as one string without writing it. The mode picks one of two drawings,
 * drawing_lines paints it row by row, and the version is added as a last row.
 */
#include "output/banner.hpp"

#include <fmt/format.h>

#include <string_view>
#include <vantrel/build_config.hpp>

#include "output/color.hpp"

namespace vantrel::output {

namespace {

// Each drawing starts with a newline, so the banner opens with an empty line.
constexpr std::string_view kBlockDrawing = R"(
██╗  ██╗ █████╗ ███╗  ██╗██████╗██████╗ ██████╗██╗
██║  ██║██╔══██╗████╗ ██║╚═██╔═╝██╔══██╗██╔═══╝██║
██║  ██║███████║██╔██╗██║  ██║  ██████╔╝█████╗ ██║
╚██╗██╔╝██╔══██║██║╚████║  ██║  ██╔══██╗██╔══╝ ██║
 ╚███╔╝ ██║  ██║██║ ╚███║  ██║  ██║  ██║██████╗██████╗
  ╚══╝  ╚═╝  ╚═╝╚═╝  ╚══╝  ╚═╝  ╚═╝  ╚═╝╚═════╝╚═════╝)";

constexpr std::string_view kThinDrawing = R"(
                  _            _
__   ____ _ _ __ | |_ _ __ ___| |
\ \ / / _` | '_ \| __| '__/ _ \ |
 \ V / (_| | | | | |_| | |  __/ |
  \_/ \__,_|_| |_|\__|_|  \___|_|)";

// The version is right-aligned under the widest row of the block drawing.
constexpr int kBannerWidth = 54;

// Each row is painted by itself, so a colour is reset before the line end. The `<=` lets the last
// row through although no newline follows it: for "\nab" the rows are "" and "ab", then start is
// 4, past the size of 3, and the loop ends.
std::string drawing_lines(std::string_view drawing, bool cyan, bool escapes) {
  std::string text;
  std::size_t start = 0;
  while (start <= drawing.size()) {
    std::size_t end = drawing.find('\n', start);
    if (end == std::string_view::npos) end = drawing.size();
    std::string_view line = drawing.substr(start, end - start);
    text += cyan ? paint(line, {Color::Cyan}, escapes) : std::string(line);
    text += '\n';
    start = end + 1;
  }
  return text;
}

}  // namespace

std::string banner_text(const OutputMode& mode) {
  std::string text = mode.ascii() ? drawing_lines(kThinDrawing, false, mode.escapes)
                                  : drawing_lines(kBlockDrawing, mode.colors, mode.escapes);
  // Padding comes before painting, since escape sequences would count towards the width. A version
  // text of six characters gets 48 spaces in front.
  std::string version = fmt::format("{:>{}}", fmt::format("v{}", build::version), kBannerWidth);
  text += mode.colors ? paint(version, {.dimmed = true}, mode.escapes) : version;
  text += '\n';
  return text;
}

}  // namespace vantrel::output

#pragma once
// Compact forms the interface shows in its status bar, sidebar and dialogs.
//
//   format_token_count(12'345)            -> "12.3K"
//   format_token_count(1'500'000)         -> "1.5M"
//   model_family("vendor/claude-opus-4")  -> "opus"
//
// Both are pure, never fail and may be called from any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel::tui::format {

// Below 1,000 the plain number; below 1,000,000 thousands with one decimal and "K"; else
// millions with one decimal and "M"; a ".0" before the letter is dropped. The decimal is the
// ordinary rounding of the double, so 999,999 gives "1000K" (the K range is chosen first).
std::string format_token_count(std::uint64_t count);

// The family of a model identifier: the part after the last "/" (empty when it ends in "/");
// "opus", "haiku" or "sonnet" when that part holds the word in any ASCII case (checked in this
// order), else the part itself as written. The result views `identifier`.
std::string_view model_family(std::string_view identifier);

}  // namespace vantrel::tui::format

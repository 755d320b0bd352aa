#pragma once
// What a piece of agent work cost, in US dollars, from its token counts and the name of the
// model that did it, by a fixed price table (dollars per million tokens):
//
//   row                                   input  output  cache read  cache write
//   opus, long context                       30   112.5           3         37.5
//   opus 4.6                                 15      75         1.5        18.75
//   opus 4.5                                  5      25         0.5         6.25
//   other opus                               15      75         1.5        18.75
//   haiku                                     1       5         0.1         1.25
//   long context, neither opus nor haiku      6    22.5         0.6          7.5
//   everything else                           3      15         0.3         3.75
//
// The name is lower-cased first; it is long-context when it contains "[1m]" or ends in "-1m".
// The first matching rule picks the row: a name with "opus" is long-context opus, else opus 4.6
// ("4-6" or "4.6"), else opus 4.5 ("4-5" or "4.5"), else other opus; a name with "haiku" is
// haiku, long-context or not; another long-context name is the long-context row; the rest is
// "everything else".

#include <cstdint>
#include <optional>
#include <string_view>

namespace vantrel::session {

// None when all four counts are 0 or the sum is not above 0. Pure.
std::optional<double> estimate_cost_usd(std::optional<std::string_view> model, std::uint64_t input_tokens,
                                        std::uint64_t output_tokens, std::uint64_t cache_read_tokens,
                                        std::uint64_t cache_creation_tokens);

}  // namespace vantrel::session

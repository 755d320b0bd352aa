#pragma once

// A JSON view of a parsed command line, so that tests can state expected records as data.
//
//   {"no_color":false,"plain":false,"debug":false,
//    "command":{"sessions":{"list":{"limit":25,"all_projects":false,"user":null,...}}}}
//
// Families nest as {"family":{"subcommand":{fields}}}; an absent optional is null; `resume` is
// null (absent), [] (given bare) or ["id"]. A ParseExit shows as {"exit":status,"stream":...,"text":...}.

#include <nlohmann/json.hpp>

#include "cli/cli.hpp"
#include "cli/parse.hpp"

namespace vantrel::cli::testing {

nlohmann::ordered_json to_json(const Cli& cli);
nlohmann::ordered_json to_json(const ParseOutcome& outcome);

}  // namespace vantrel::cli::testing

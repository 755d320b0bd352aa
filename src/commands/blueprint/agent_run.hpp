#pragma once

// The agent's one-shot runs behind `blueprint create` and `blueprint review`: `claude` started
// without a shell in the working directory, the prompt as the argument of "-p", a text on its
// standard input, and its answer taken back; then the JSON object picked out of that answer.
//
//   std::string answer = run_claude(blueprint_json, review_prompt, "opus", 25);
//   auto review = json::read_text<nlohmann::json>(extract_json(answer));

#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel::commands::blueprint {

// Runs `claude -p PROMPT --model MODEL --output-format json --max-turns N
// --no-session-persistence`, writes `stdin_text` to its standard input and closes it, and
// collects standard output and error together until it ends (no time limit of its own). The
// answer is the "result" string of the agent's JSON envelope, else the whole trimmed output.
// Every failure is AppError Other: "Claude CLI not found. …", "Failed to spawn claude process: …",
// "Claude process failed (exit N): …" (its standard error, cut to 300 characters; -1 for a
// signal), "Failed to write to claude stdin: …", "Claude returned empty output. …".
std::string run_claude(std::string_view stdin_text, std::string_view prompt, std::string_view model,
                       std::uint32_t max_turns);

// The part of an answer that most likely is the JSON object: the whole trimmed answer when it
// is braced; else the body of a code fence that starts a line; else the first balanced
// "{…}" (braces inside strings do not count); else the whole trimmed answer. Never fails.
std::string extract_json(std::string_view answer);

}  // namespace vantrel::commands::blueprint

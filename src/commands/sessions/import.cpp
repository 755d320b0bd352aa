/*
 * Imports local transcripts into the project registered for the current repository, either one by
 * id or many in batches. `run` checks the date, resolves the target, then hands over to `single`
 * or `bulk`. `bulk` scans, narrows the projects, lists them, asks for consent, and only then
 * parses and uploads batch by batch. A failing batch does not stop the later ones: upload_batch
 * records it in the shared Counters, and `bulk` throws once the summary is out. The helpers after
 * the unnamed namespace hold the decisions that need no service or terminal.
 */
#include "commands/sessions/import.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "commands/sessions/printing.hpp"
#include "commands/sessions/transcript_date.hpp"
#include "config/directories.hpp"
#include "config/service_settings.hpp"
#include "output/terminal_escapes.hpp"
#include "output/terminal_text.hpp"
#include "services/client/api_client.hpp"
#include "services/client/project_endpoints.hpp"
#include "services/client/session_endpoints.hpp"
#include "services/project/git_detector.hpp"
#include "services/sign_in/auth_manager.hpp"
#include "services/sign_in/onboarding.hpp"
#include "text/utf8.hpp"
#include "types/api/transcript_location.hpp"

namespace vantrel::commands::sessions::import {
namespace {

namespace fs = std::filesystem;
using output::Color;
using output::Style;
using session_import::ProjectTranscripts;
using types::api::ImportedConversation;

using namespace output::styles;
constexpr Style kBoldGreen{.color = Color::Green, .bold = true};

// What every upload needs, resolved once before any transcript is looked for.
struct Target {
  std::shared_ptr<services::ApiClient> client;
  types::api::OrganizationSummary org;
  types::api::ProjectSummary project;
};

// Sign-in, repository detection and the service's resolution of the repository.
Target resolve_target(CommandContext& context) {
  std::shared_ptr<services::ApiClient> client;
  {
    // The connection ends with this block. Only the shared client stays, and it already carries
    // its token.
    ServiceConnection service = context.connect();
    client = service.client;
    client->set_token(services::onboarding::ensure_authenticated(*service.auth, context.terminal));
  }
  // An import has to have a project to go to, so an undetected or unregistered repository ends the
  // command here.
  const std::optional<services::DetectedProject> detected = services::git_detector::detect_project();
  if (!detected) throw AppError::project_not_detected();
  const std::string repository = fmt::format("{}/{}", detected->org, detected->project);
  types::api::ProjectResolution resolution = services::resolve_project(*client, repository).data;
  // Checked before the organization and project, so an unregistered repository gets the message
  // that tells how to register it.
  if (!resolution.matched) {
    throw AppError::project_not_found(fmt::format(
        "Repository '{}' is not registered. Run `vantrel code` in this repo to register it (you'll be prompted), "
        "then retry.",
        repository));
  }
  // A matched repository may still come without an organization, and Target holds one by value.
  if (!resolution.organization) {
    throw AppError::project_not_found("Could not determine organization for this repository.");
  }
  types::api::ProjectSummary project = no_project_for_repository_error(resolution.project);
  return Target{client, std::move(*resolution.organization), std::move(project)};
}

std::string web_link(const types::api::OrganizationSummary& org) {
  return fmt::format("{}/{}/sessions", config::web_base_url(), org.slug);
}

std::string painted(const output::Terminal& terminal, std::string_view text, Style style) {
  return terminal.paint(text, style);
}

// Requires `args.transcript_id` to be set; `run` calls this only in that case.
void single(const SessionsImport& args, CommandContext& context, const Target& target) {
  output::Terminal& terminal = context.terminal;
  const std::string& id = *args.transcript_id;
  print(terminal, fmt::format("Importing transcript {} into {}/{} ...\n\n", painted(terminal, shown(id), kCyan),
                              painted(terminal, shown(target.org.slug), kCyan),
                              painted(terminal, shown(target.project.slug), kCyan)));
  std::string ambiguity;
  const std::optional<fs::path> found = session_import::resolve_transcript_id(id, config::home_dir(), &ambiguity);
  // Written before the check for a missing path, so the message appears whether or not a
  // transcript was found.
  if (!ambiguity.empty()) terminal.err(output::lines_without_control_characters(ambiguity));
  const fs::path path = transcript_not_found_error(found, id);
  print(terminal, fmt::format("  {} Found: {}\n", painted(terminal, "\u2192", kDim),
                              painted(terminal, shown(path.string()), kDim)));
  // Throws when the file cannot be parsed, so no request is sent for it.
  ImportedConversation conversation = unparsable_transcript_error(session_import::parse_transcript_file(path), path);
  print(terminal, fmt::format("  {} {} turns, {} input tokens, {} output tokens\n", painted(terminal, "\u2713", kGreen),
                              painted(terminal, std::to_string(conversation.turns), kBold),
                              painted(terminal, std::to_string(conversation.input_tokens), kBold),
                              painted(terminal, std::to_string(conversation.output_tokens), kBold)));
  types::api::ImportSessionsRequest request{.project_external_id = target.project.id, .conversations = {}};
  request.conversations.push_back(std::move(conversation));
  const types::api::ImportSessionsResult result =
      services::import_sessions(*target.client, target.org.id, request).data;
  std::string text = "\n";
  // One conversation was sent, so a duplicate is mentioned only if nothing was imported. When both
  // counts are zero just a blank line is printed, and any refusals follow on the error output.
  if (result.imported != 0) {
    text += fmt::format("{} {} imported.\n", painted(terminal, "\u2713", kGreen),
                        painted(terminal, std::to_string(result.imported), kBoldGreen));
    text += fmt::format("View at: {}\n", painted(terminal, web_link(target.org), kCyan));
  } else if (result.skipped != 0) {
    text += fmt::format("{} Already imported (duplicate).\n", painted(terminal, "\u2192", kYellow));
  }
  print(terminal, text);
  for (const types::api::ImportError& error : result.errors) {
    terminal.err(fmt::format("{} {}\n", painted(terminal, "\u2717", kRed), shown(error.error)));
  }
  // A conversation the service refused is not a success.
  if (!result.errors.empty()) {
    throw AppError::other(fmt::format("The service refused transcript '{}'.", shown(id)));
  }
}

// One line of standard input, for the confirmation; none when it cannot be read or is not UTF-8.
// End of input gives what was read so far (an empty answer when nothing was).
std::optional<std::string> read_answer_line() {
  std::string line;
  char c = 0;
  for (;;) {
    // Reads one byte at a time so that nothing beyond the newline is taken from standard input.
    const ssize_t got = ::read(STDIN_FILENO, &c, 1);
    // A signal that interrupts the wait is not a failed read, so the read is repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    // The end of input is tested first, because `c` then still holds the previous byte. The
    // newline is not stored.
    if (got == 0 || c == '\n') break;
    line.push_back(c);
  }
  if (!text::is_valid_utf8(line)) return std::nullopt;
  return line;
}

// Totals over all batches. `errors` counts conversations the service refused, `unreadable` counts
// files that gave no conversation, and `failed_batches` counts requests given up. The
// conversations of a batch given up appear in none of the other totals.
struct Counters {
  std::uint32_t imported = 0;
  std::uint32_t skipped = 0;
  std::uint32_t errors = 0;
  std::uint64_t unreadable = 0;
  std::uint32_t failed_batches = 0;
};

// Sends one batch, repeating the same request after a transient error. `k` counts from 1 and, like
// `n`, serves only the messages.
void upload_batch(CommandContext& context, const Target& target, const types::api::ImportSessionsRequest& request,
                  std::size_t k, std::size_t n, Counters& counters, const Sleep& sleep) {
  output::Terminal& terminal = context.terminal;
  // Has no end condition: each pass returns, or continues after a wait. `attempt` counts the first
  // try too, so max_attempts is the total number of requests.
  for (std::size_t attempt = 1;; ++attempt) {
    try {
      const types::api::ImportSessionsResult result =
          services::import_sessions(*target.client, target.org.id, request).data;
      // Reached only when the request succeeded, so a failed attempt adds nothing and a retry
      // counts nothing twice.
      counters.imported += result.imported;
      counters.skipped += result.skipped;
      counters.errors += static_cast<std::uint32_t>(result.errors.size());
      for (const types::api::ImportError& error : result.errors) {
        terminal.err(fmt::format("\n  {} conversation {}: {}\n", painted(terminal, "\u2717", kRed),
                                 shown(types::api::import_error_label(error)), shown(error.error)));
      }
      return;
    } catch (const AppError& error) {
      // An error that is not transient is given up at once, whatever attempts remain.
      if (services::onboarding::is_transient(error) && attempt < max_attempts) {
        const std::chrono::milliseconds delay = retry_delay(attempt);
        // Has no newline at its end: the next progress line starts with kClearLine and replaces
        // it.
        print(terminal, fmt::format("{}  {} batch {}/{} failed (attempt {}/{}), retrying in {}ms: {}",
                                    output::kClearLine, painted(terminal, "\u2192", kDim), k, n, attempt, max_attempts,
                                    delay.count(), shown(error.message())));
        sleep(delay);
        continue;
      }
      terminal.err(
          fmt::format("\n  {} batch {}/{}: {}\n", painted(terminal, "\u2717", kRed), k, n, shown(error.message())));
      // Counted rather than thrown, so that `bulk` goes on with the next batch.
      ++counters.failed_batches;
      return;
    }
  }
}

// Every early return before the batches is a normal end, not an error: nothing found, nothing
// matching, a dry run, no terminal to ask on, or a refusal.
void bulk(const SessionsImport& args, CommandContext& context, const Target& target, const Sleep& sleep) {
  output::Terminal& terminal = context.terminal;
  print(terminal, fmt::format("Importing sessions for {}/{} ...\n\n", painted(terminal, shown(target.org.slug), kCyan),
                              painted(terminal, shown(target.project.slug), kCyan)));
  session_import::TranscriptScan scan = session_import::scan_transcripts(args.path, args.since);
  if (scan.total_files == 0) {
    std::string text = painted(terminal, "No conversations found to import.", kDim) + "\n";
    // The hint appears only when a date filter was in force and could be the reason.
    if (args.since) {
      text += fmt::format("  Try removing the {} filter to see older conversations.\n",
                          painted(terminal, "--since", kCyan));
    }
    return print(terminal, text);
  }
  std::optional<std::string> cwd;
  // The working directory narrows the scan only if the user gave neither a project nor a path.
  // `cwd` therefore also records, for the messages below, which kind of narrowing took place.
  if (!args.project && !args.path) {
    std::error_code ec;
    // The error_code form does not throw for an unreadable or deleted directory; `cwd` then stays
    // empty and all projects are kept.
    const fs::path current = fs::current_path(ec);
    if (!ec && text::is_valid_utf8(current.string())) cwd = current.string();
  }
  const std::vector<ProjectTranscripts> projects = narrow_projects(std::move(scan.projects), args, cwd);
  // Here the scan did find transcripts, but none for this directory, so the message offers the two
  // ways to widen the search.
  if (projects.empty() && cwd) {
    return print(
        terminal,
        painted(terminal, fmt::format("No conversations found for current directory ({}).", shown(*cwd)), kDim) + "\n" +
            fmt::format("  Use {} to filter by project name, or {} to scan all projects.\n",
                        painted(terminal, "--project <name>", kCyan),
                        painted(terminal, "--path ~/.claude/projects", kCyan)));
  }
  if (projects.empty()) {
    return print(
        terminal,
        painted(terminal, fmt::format("No conversations match project filter '{}'.", shown(args.project.value_or(""))),
                kDim) +
            "\n");
  }
  std::string listing = painted(terminal, "Discovered:", kBold) + "\n";
  std::size_t total = 0;
  for (const ProjectTranscripts& project : projects) {
    listing += fmt::format("  {} {} ({} conversations)\n", painted(terminal, "\u2192", kDim),
                           painted(terminal, shown(project.project_path), kCyan),
                           painted(terminal, std::to_string(project.files.size()), kBold));
    total += project.files.size();
  }
  listing += fmt::format("\n  Total: {} conversations across {} project directories\n\n",
                         painted(terminal, std::to_string(total), kBold),
                         painted(terminal, std::to_string(projects.size()), kBold));
  print(terminal, listing);

  // Stops after the listing and before the question. Sign-in and repository lookup have already
  // happened, but no conversation is uploaded.
  if (args.dry_run) {
    return print(terminal, painted(terminal, "[dry-run] Would import the above. Exiting.", kYellow) + "\n");
  }
  if (!args.yes) {
    // Without a terminal nobody can answer, so the import is not started unless `--yes` was given.
    if (!terminal.stdin_is_terminal()) {
      return print(
          terminal,
          painted(terminal, "Non-interactive mode: use --yes to skip confirmation, or --dry-run to preview.", kYellow) +
              "\n");
    }
    print(terminal, "Proceed with import? [Y/n] ");
    switch (consent_of(read_answer_line())) {
      case Consent::Unreadable:
        return print(terminal, painted(terminal, "Cancelled (could not read input).", kDim) + "\n");
      case Consent::Cancelled:
        return print(terminal, painted(terminal, "Cancelled.", kDim) + "\n");
      case Consent::Proceed:
        break;
    }
  }

  // Planned over all kept projects at once, so the total in "Batch k/n" is known before the first
  // upload.
  const std::vector<std::vector<fs::path>> batches = batch_plan(projects, args.batch_size);
  Counters counters;
  for (std::size_t k = 1; k <= batches.size(); ++k) {
    const std::vector<fs::path>& files = batches[k - 1];
    print(terminal, fmt::format("{}  Batch {}/{} \u2014 parsing {} files...", output::kClearLine, k, batches.size(),
                                files.size()));
    types::api::ImportSessionsRequest request{.project_external_id = target.project.id, .conversations = {}};
    for (const fs::path& file : files) {
      // Files are parsed one batch at a time, so only the conversations of the current batch are
      // held in memory.
      std::optional<ImportedConversation> conversation = session_import::parse_transcript_file(file);
      if (conversation) {
        request.conversations.push_back(std::move(*conversation));
      } else {
        // A file that cannot be parsed is left out, and the rest of its batch is still sent.
        ++counters.unreadable;
      }
    }
    // If no file of the batch could be parsed there is nothing to send; the batch does not count
    // as failed.
    if (request.conversations.empty()) continue;
    upload_batch(context, target, request, k, batches.size(), counters, sleep);
  }

  // Unreadable files and duplicates do not change the headline; only refused conversations and
  // failed batches do.
  const bool clean = counters.errors == 0 && counters.failed_batches == 0;
  std::string summary(output::kClearLine);
  summary += clean ? painted(terminal, "Import complete:", kBoldGreen) : painted(terminal, "Import finished:", kBold);
  summary += "\n";
  summary += fmt::format(
      "  {} imported, {} skipped (duplicates), {} unreadable, {} errors\n",
      painted(terminal, std::to_string(counters.imported), kGreen),
      painted(terminal, std::to_string(counters.skipped), kYellow),
      painted(terminal, std::to_string(counters.unreadable), kDim),
      counters.errors != 0 ? painted(terminal, std::to_string(counters.errors), kRed) : painted(terminal, "0", kDim));
  // Duplicates are reported as skipped, so running the import again leaves earlier conversations
  // alone and tries the failed ones anew.
  if (counters.failed_batches != 0) {
    summary += fmt::format("  {} batch(es) failed \u2014 re-run to retry.\n",
                           painted(terminal, std::to_string(counters.failed_batches), kRed));
  }
  if (counters.imported != 0) {
    summary += fmt::format("\nView them at: {}\n", painted(terminal, web_link(target.org), kCyan));
  }
  // Printed before the throw below, so the totals are shown for a failed run as well.
  print(terminal, summary);
  // A run in which a batch was given up did not import everything: it ends with a failure.
  if (counters.failed_batches != 0) {
    throw AppError::other(fmt::format("{} batch(es) could not be imported.", counters.failed_batches));
  }
}

}  // namespace

types::api::ProjectSummary no_project_for_repository_error(const std::optional<types::api::ProjectSummary>& project) {
  if (!project) throw AppError::project_not_found("Could not determine project for this repository.");
  return *project;
}

fs::path transcript_not_found_error(const std::optional<fs::path>& path, std::string_view id) {
  if (!path) throw AppError::invalid_input(fmt::format("Transcript '{}' not found in ~/.claude/projects/", shown(id)));
  return *path;
}

// Takes the optional by value so that the conversation can be moved out to the caller instead of
// copied.
ImportedConversation unparsable_transcript_error(std::optional<ImportedConversation> conversation,
                                                 const fs::path& path) {
  if (!conversation) {
    throw AppError::invalid_input(
        fmt::format("Could not parse transcript '{}' (no turns or malformed).", shown(path.string())));
  }
  return std::move(*conversation);
}

// Fills batches in file order and lets them cross project borders. Projects of 3 and 2 files with
// size 2 give batches of 2, 2 and 1, the second holding files of both. No batch is ever empty.
std::vector<std::vector<fs::path>> batch_plan(const std::vector<ProjectTranscripts>& projects, std::size_t batch_size) {
  // Zero counts as 1. Otherwise the size test below would never hold after the first file, and
  // everything would land in a single batch.
  const std::size_t size = std::max<std::size_t>(batch_size, 1);
  std::vector<std::vector<fs::path>> batches;
  for (const ProjectTranscripts& project : projects) {
    for (const fs::path& file : project.files) {
      if (batches.empty() || batches.back().size() == size) batches.emplace_back();
      batches.back().push_back(file);
    }
  }
  return batches;
}

// At most one filter applies: the project text first, then nothing if a path was given, else the
// working directory.
std::vector<ProjectTranscripts> narrow_projects(std::vector<ProjectTranscripts> projects, const SessionsImport& args,
                                                const std::optional<std::string>& cwd) {
  if (args.project) {
    // A case-sensitive substring match on either the directory name or the project path; an empty
    // filter keeps every project.
    std::erase_if(projects, [&](const ProjectTranscripts& p) {
      return p.dir_name.find(*args.project) == std::string::npos &&
             p.project_path.find(*args.project) == std::string::npos;
    });
    return projects;
  }
  if (args.path || !cwd) return projects;
  // The agent names the directory of a working directory by turning every character other than
  // an ASCII letter or digit into "-"; comparing that name keeps /home/ann/my-app findable.
  const std::string wanted = types::api::agent_project_dir_name(*cwd);
  // Compares whole names, so subdirectories do not match. Since the naming maps several characters
  // to "-", directories such as /srv/my-app and /srv/my_app share a name and are kept alike.
  std::erase_if(projects, [&](const ProjectTranscripts& p) { return p.dir_name != wanted; });
  return projects;
}

// Only "n" and "no", in any case and with blanks around them, cancel. An empty line, the end of
// input and any other text proceed, in line with the "[Y/n]" prompt; a failed read does not.
Consent consent_of(const std::optional<std::string>& line) {
  if (!line) return Consent::Unreadable;
  std::string answer = *line;
  const std::size_t first = answer.find_first_not_of(" \t\r\n\f\v");
  // An answer of blanks alone has no first character, and substr would throw on npos.
  answer = first == std::string::npos ? std::string() : answer.substr(first);
  // For an empty answer the search gives npos, and adding 1 wraps it to 0, so the erase does
  // nothing.
  answer.erase(answer.find_last_not_of(" \t\r\n\f\v") + 1);
  // Goes through unsigned char because std::tolower is undefined for negative values other than
  // EOF, which bytes outside ASCII can be.
  std::transform(answer.begin(), answer.end(), answer.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return answer == "n" || answer == "no" ? Consent::Cancelled : Consent::Proceed;
}

// Waits 500 ms after the first failure and 1000 ms after each later one.
std::chrono::milliseconds retry_delay(std::size_t failed_attempt) {
  return failed_attempt <= 1 ? std::chrono::milliseconds(500) : std::chrono::milliseconds(1000);
}

// Supplies the real wait; the overload below takes it as a parameter, so a caller can run the
// retries without sleeping.
void run(const SessionsImport& args, CommandContext& context) {
  run(args, context, [](std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); });
}

void run(const SessionsImport& args, CommandContext& context, const Sleep& sleep) {
  // Checked before sign-in, so a mistyped date fails without a prompt or a request. It applies to
  // an import by id too, although `single` does not use the date.
  if (args.since && !session_import::parse_calendar_date(*args.since)) {
    throw AppError::invalid_input(
        fmt::format("Invalid date format '{}'. Expected YYYY-MM-DD (e.g., 2026-01-15).", shown(*args.since)));
  }
  const Target target = resolve_target(context);
  if (args.transcript_id) return single(args, context, target);
  bulk(args, context, target, sleep);
}

}  // namespace vantrel::commands::sessions::import

/*
 * Diagnoses the language server setup and reports it as coloured text or as JSON. run_checks reads
 * the Claude Code settings documents once, passes them to the checks that need them, and collects
 * one flat list of DoctorCheck values in a fixed order; report_text or json_text then renders that
 * list. Problems found by a check become warn or fail entries, so later checks still run. The exit
 * status depends on failures alone: warnings leave it at 0. DoctorSeams lets a caller replace the
 * agent command, the executable path and the root directory.
 */
#include "commands/lsp/lsp_doctor.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <vantrel/build_config.hpp>

#include "commands/code_lsp/lsp_instances.hpp"
#include "commands/lsp/lsp.hpp"
#include "errors/app_error.hpp"
#include "lsp/index/index_config.hpp"
#include "lsp/languages/language.hpp"
#include "lsp/storage/index_file_stats.hpp"
#include "lsp/storage/index_paths.hpp"
#include "output/color.hpp"
#include "runtime/process.hpp"
#include "runtime/process_liveness.hpp"
#include "services/crash/process_end.hpp"
#include "text/case.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace vantrel::commands::lsp_doctor {

namespace fs = std::filesystem;
using output::Color;
using output::Style;

namespace {

constexpr std::size_t kCensusLimit = 50'000;
constexpr std::string_view kInstallRemediation = "run: vantrel lsp install";
constexpr std::string_view kRepinRemediation = "run: vantrel lsp install (re-pins the current binary)";

std::string own_version() {
  return std::string(build::version);
}

std::uint32_t own_pid() {
  return static_cast<std::uint32_t>(::getpid());
}

// The scope word and value of the first document that decides for `id`.
std::optional<std::pair<std::string, bool>> deciding_setting(const std::vector<code_lsp::SettingsDocument>& documents,
                                                             std::string_view id) {
  // The first document that mentions `id` wins, so the order of `documents` is the precedence. If
  // the first says nothing, the second says false and the third says true, the answer is the
  // second's scope with false.
  for (const code_lsp::SettingsDocument& document : documents) {
    if (std::optional<bool> value = code_lsp::enabled_in_document(document.document, id))
      return std::make_pair(document.scope, *value);
  }
  return std::nullopt;
}

// An empty string stands for a path that cannot be resolved, so a caller comparing two results
// must first rule out empty; two failures would otherwise look like the same file.
std::string canonical_or_empty(const fs::path& path) {
  std::error_code error;
  fs::path canonical = fs::canonical(path, error);
  return error ? std::string() : canonical.string();
}

// Names a language for an extension given in lower case without its dot, or gives an empty view.
// The views point at string literals, so they outlive the call. check_languages asks here only
// after detect_language has answered Unknown.
std::string_view extension_name(std::string_view extension) {
  static const std::map<std::string_view, std::string_view> names = {
      {"c", "c"},        {"h", "c"},        {"cc", "c++"},       {"cpp", "c++"},     {"cxx", "c++"},
      {"hpp", "c++"},    {"cs", "c#"},      {"py", "python"},    {"pyi", "python"},  {"go", "go"},
      {"java", "java"},  {"kt", "kotlin"},  {"kts", "kotlin"},   {"swift", "swift"}, {"scala", "scala"},
      {"dart", "dart"},  {"php", "php"},    {"lua", "lua"},      {"zig", "zig"},     {"ex", "elixir"},
      {"exs", "elixir"}, {"erl", "erlang"}, {"hs", "haskell"},   {"sh", "shell"},    {"bash", "shell"},
      {"zsh", "shell"},  {"vue", "vue"},    {"svelte", "svelte"}};
  auto found = names.find(extension);
  return found == names.end() ? std::string_view() : found->second;
}

// Up to the census limit of regular files below `root`, as paths relative to it: no links
// followed, excluded and hidden names skipped (directories not entered), names that are not
// UTF-8 skipped.
std::vector<std::string> walk_files(const fs::path& root) {
  const std::vector<std::string> excluded = vantrel::lsp::IndexConfig::default_exclude_dirs();
  std::vector<std::string> files;
  // The empty path stands for `root` itself. Entries are taken from the back, so the walk goes
  // into the directory found last first, and paths stay relative because each name is appended to
  // its parent's relative path.
  std::vector<fs::path> pending{fs::path()};
  while (!pending.empty() && files.size() < kCensusLimit) {
    const fs::path relative = std::move(pending.back());
    pending.pop_back();
    std::error_code error;
    fs::directory_iterator it(relative.empty() ? root : root / relative, error);
    if (error) continue;
    for (const fs::directory_entry& entry : it) {
      const std::string name = entry.path().filename().string();
      if (!text::is_valid_utf8(name) || (name.size() >= 2 && name[0] == '.')) continue;
      if (std::find(excluded.begin(), excluded.end(), name) != excluded.end()) continue;
      std::error_code kind_error;
      // symlink_status describes the link itself, so a link to a directory matches neither branch
      // below and cannot lead the walk in a circle.
      const fs::file_status status = entry.symlink_status(kind_error);
      if (kind_error) continue;
      if (fs::is_directory(status)) {
        pending.push_back(relative / name);
      } else if (fs::is_regular_file(status)) {
        files.push_back((relative / name).string());
        if (files.size() >= kCensusLimit) break;
      }
    }
  }
  return files;
}

// Asks git first, since `ls-files` leaves out untracked files, which build output usually is, and
// walks the tree when git does not succeed, as outside a repository. An empty `root` means the
// current directory in both cases.
std::vector<std::string> census_files(const fs::path& root) {
  runtime::ProcessResult listed =
      runtime::run_process("git", {"ls-files", "-z"}, {.cwd = root.empty() ? fs::path(".") : root});
  if (!listed.succeeded()) return walk_files(root.empty() ? fs::path(".") : root);
  const std::string text = text::decode_utf8_lossy(listed.stdout_text);
  std::vector<std::string> files;
  std::size_t start = 0;
  while (start <= text.size() && files.size() < kCensusLimit) {
    std::size_t end = text.find('\0', start);
    // With -z each name ends in a NUL byte. For `a.c`, NUL, `b.h`, NUL (8 bytes) the slices are 0
    // to 3 and 4 to 7; then start is 8, the end is taken as 8 and the empty piece is dropped,
    // start becomes 9 and the loop stops.
    if (end == std::string::npos) end = text.size();
    if (end > start) files.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return files;
}

}  // namespace

// A caller's seam takes precedence; otherwise the kernel's link to the running image gives the
// path. A failed read comes back as an error value, which run_checks turns into an empty string.
Result<std::string> doctor_executable(const DoctorSeams& seams) {
  if (seams.executable) return seams.executable();
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  if (error) return AppError::other(error.message());
  return path.string();
}

DoctorCheck DoctorCheck::pass(std::string name, std::string detail) {
  return {std::move(name), CheckStatus::Pass, std::move(detail), std::nullopt};
}
DoctorCheck DoctorCheck::warn(std::string name, std::string detail, std::optional<std::string> remediation) {
  return {std::move(name), CheckStatus::Warn, std::move(detail), std::move(remediation)};
}
DoctorCheck DoctorCheck::fail(std::string name, std::string detail, std::optional<std::string> remediation) {
  return {std::move(name), CheckStatus::Fail, std::move(detail), std::move(remediation)};
}

nlohmann::json to_json(const DoctorCheck& check) {
  // Indexed by the numeric value of the status, so the words must stay in the order of
  // CheckStatus: pass, warn, fail.
  static constexpr std::string_view words[] = {"pass", "warn", "fail"};
  nlohmann::json object = {
      {"name", check.name}, {"status", words[static_cast<int>(check.status)]}, {"detail", check.detail}};
  if (check.remediation) object["remediation"] = *check.remediation;
  return object;
}

std::string index_check_name() {
  return fmt::format("{} index", vantrel::lsp::index_file_extension.substr(1));
}

// Keeps the order of settings_paths, on which deciding_setting depends. A file that cannot be read
// or parsed is skipped, as if it set nothing, so one broken file does not stop the diagnosis.
std::vector<code_lsp::SettingsDocument> read_settings_documents() {
  std::vector<code_lsp::SettingsDocument> documents;
  for (const code_lsp::SettingsFile& file : code_lsp::settings_paths()) {
    text::FileRead read = code_lsp::read_agent_file(file.path);
    if (!read.content) continue;
    nlohmann::json document = nlohmann::json::parse(*read.content, nullptr, false);
    if (document.is_discarded()) continue;
    documents.push_back({file.scope, std::move(document)});
  }
  return documents;
}

// An empty `agent` means the system's own command. Failing to start is a fail, reported as not
// found on PATH; starting but returning an error is only a warning.
DoctorCheck check_agent_cli(const code_lsp::AgentCli& agent) {
  const runtime::ProcessResult result = agent ? agent({"--version"}) : code_lsp::system_agent_cli()({"--version"});
  if (!result.started())
    return DoctorCheck::fail("claude cli", "Claude Code CLI not found on PATH",
                             fmt::format("install Claude Code: {}", kAgentInstallPage));
  if (!result.succeeded())
    return DoctorCheck::warn("claude cli", "`claude --version` returned an error",
                             fmt::format("reinstall Claude Code: {}", kAgentInstallPage));
  const std::string version = text::decode_utf8_lossy(result.stdout_text);
  return DoctorCheck::pass("claude cli", fmt::format("Claude Code {}", text::trim_white_space(version)));
}

// Gives exactly two entries, installed and enabled, which are judged apart: a plugin may be
// enabled in the settings without being registered, or the reverse. With no `plugins_dir`, or an
// unreadable registry file, it counts as not installed.
std::vector<DoctorCheck> check_plugin_installed(const std::vector<code_lsp::SettingsDocument>& documents,
                                                const std::optional<fs::path>& plugins_dir) {
  const std::string id(code_lsp::kOwnPluginId);
  std::vector<DoctorCheck> checks;
  bool installed = false;
  if (plugins_dir) {
    text::FileRead read = code_lsp::read_agent_file(*plugins_dir / "installed_plugins.json");
    if (read.content) {
      const nlohmann::json records = nlohmann::json::parse(*read.content, nullptr, false);
      // The order of these tests matters: operator[] on a const json value needs the key to be
      // present, so each level is confirmed before it is entered. A discarded parse fails the
      // first test.
      installed = records.is_object() && records.contains("plugins") && records["plugins"].is_object() &&
                  records["plugins"].contains(id);
    }
  }
  checks.push_back(installed ? DoctorCheck::pass("plugin installed", fmt::format("{} registered with Claude Code", id))
                             : DoctorCheck::fail("plugin installed",
                                                 fmt::format("{} not found in installed_plugins.json", id),
                                                 std::string(kInstallRemediation)));
  const auto setting = deciding_setting(documents, id);
  if (!setting) {
    checks.push_back(DoctorCheck::fail("plugin enabled", "not enabled in any settings scope (user, project, or local)",
                                       std::string(kInstallRemediation)));
  } else if (setting->second) {
    checks.push_back(DoctorCheck::pass("plugin enabled", fmt::format("enabled in {} settings", setting->first)));
  } else {
    checks.push_back(DoctorCheck::fail("plugin enabled",
                                       fmt::format("explicitly disabled in {} settings", setting->first),
                                       fmt::format("run: claude plugin enable {}", id)));
  }
  return checks;
}

// Takes the last word of the output and strips any leading `v` from it, so a program name before
// the version does no harm: `vantrel v1.2.3` gives `1.2.3`. Blank output gives none.
std::optional<std::string> parse_version_output(std::string_view output) {
  const std::string text = text::decode_utf8_lossy(output);
  std::string_view view = text::trim_white_space(text);
  if (view.empty()) return std::nullopt;
  std::size_t start = view.size();
  while (start > 0 && !text::is_white_space(static_cast<unsigned char>(view[start - 1]))) --start;
  std::string_view word = view.substr(start);
  while (!word.empty() && word.front() == 'v') word.remove_prefix(1);
  return std::string(word);
}

// Follows the chain from marketplace directory to manifest to pinned command and returns at the
// first broken link, so each later step may rely on the earlier ones. `marketplace` holds either
// the directory or the reason there is none.
DoctorCheck check_plugin_manifest(const std::variant<fs::path, std::string>& marketplace,
                                  const std::string& executable) {
  const char* name = "pinned binary";
  if (const auto* reason = std::get_if<std::string>(&marketplace))
    return DoctorCheck::warn(name, fmt::format("cannot locate plugin manifest: {}", *reason));
  const fs::path manifest = std::get<fs::path>(marketplace) / "plugins" / std::string(code_lsp::kPluginName) /
                            ".claude-plugin" / "plugin.json";
  std::error_code error;
  if (!fs::exists(manifest, error))
    return DoctorCheck::warn(name, fmt::format("plugin manifest not found at {}", manifest.string()),
                             std::string(kInstallRemediation));
  text::FileRead read = code_lsp::read_agent_file(manifest);
  nlohmann::json document(nlohmann::json::value_t::discarded);
  if (read.content) document = nlohmann::json::parse(*read.content, nullptr, false);
  if (document.is_discarded())
    return DoctorCheck::fail(name, fmt::format("plugin manifest is unreadable: {}", manifest.string()),
                             std::string(kInstallRemediation));
  const nlohmann::json::json_pointer pointer("/lspServers/vantrel/command");
  // contains comes first because operator[] with a pointer would add a missing member to this
  // non-const document, and get below would throw on a value that is not a string.
  if (!document.contains(pointer) || !document[pointer].is_string())
    return DoctorCheck::fail(name, "plugin manifest has no lspServers.vantrel.command",
                             std::string(kInstallRemediation));
  const std::string command = document[pointer].get<std::string>();
  if (!fs::exists(command, error))
    return DoctorCheck::fail(name, fmt::format("pinned binary no longer exists: {}", command),
                             std::string(kRepinRemediation));
  struct stat status {};
  if (::stat(command.c_str(), &status) != 0 || (status.st_mode & 0111) == 0)
    return DoctorCheck::fail(name, fmt::format("pinned binary is not executable: {}", command),
                             fmt::format("run: chmod +x {}", command));
  const std::string own = canonical_or_empty(executable);
  // Both paths are resolved, so a link to the running binary counts as the same file and needs no
  // extra process. An unknown own path skips this shortcut and the version is asked below.
  if (!own.empty() && own == canonical_or_empty(command))
    return DoctorCheck::pass(name, fmt::format("{} (current binary, v{})", command, own_version()));
  // A different file must say its own version. The five-second limit keeps a hanging binary from
  // blocking the diagnosis; a run that does not succeed leaves the version unknown, which is a
  // warning.
  const runtime::ProcessResult ran =
      runtime::run_process(command, {"--version"}, {.timeout = std::chrono::milliseconds(5000)});
  const std::optional<std::string> version =
      ran.succeeded() ? parse_version_output(ran.stdout_text) : std::optional<std::string>();
  if (!version)
    return DoctorCheck::warn(name, fmt::format("could not determine version of pinned binary {}", command),
                             std::string(kInstallRemediation));
  if (*version == own_version()) return DoctorCheck::pass(name, fmt::format("{} (v{})", command, *version));
  return DoctorCheck::warn(
      name,
      fmt::format("pinned binary is v{} but running vantrel is v{} (stale install-time path after an update?)",
                  *version, own_version()),
      std::string(kRepinRemediation));
}

// Uses the same precedence as the plugin's own setting, so a plugin enabled in a later document
// but disabled in an earlier one is not listed.
DoctorCheck check_conflicting_plugins(const std::vector<code_lsp::SettingsDocument>& documents) {
  std::vector<std::string> enabled;
  for (std::string_view id : code_lsp::kConflictingPluginIds) {
    const auto setting = deciding_setting(documents, id);
    if (setting && setting->second) enabled.emplace_back(id);
  }
  if (enabled.empty()) return DoctorCheck::pass("conflicting plugins", "none enabled");
  return DoctorCheck::warn("conflicting plugins", fmt::format("enabled: {}", fmt::join(enabled, ", ")),
                           fmt::format("run: claude plugin disable {}", fmt::join(enabled, " ")));
}

// Steps by 1024 with one decimal from KB up: 1023 gives `1023 B`, 1536 gives `1.5 KB` and 1048576
// gives `1.0 MB`.
std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kb = 1024;
  constexpr std::uint64_t mb = 1024 * 1024;
  if (bytes < kb) return fmt::format("{} B", bytes);
  if (bytes < mb) return fmt::format("{:.1f} KB", static_cast<double>(bytes) / kb);
  return fmt::format("{:.1f} MB", static_cast<double>(bytes) / mb);
}

// Gives one entry for the shared index and, if there are leftovers beside it, a second for them. A
// missing index is only a warning and returns at once, without looking for leftovers.
std::vector<DoctorCheck> check_index(const fs::path& root) {
  const fs::path index = vantrel::lsp::shared_index_path(root);
  const std::string name = index_check_name();
  std::error_code error;
  if (!fs::exists(index, error))
    return {DoctorCheck::warn(name,
                              fmt::format("no index yet at {} (built automatically on first session)", index.string()),
                              "run: vantrel code")};
  std::vector<DoctorCheck> checks;
  const std::uint64_t size = fs::file_size(index, error);
  // file_size gives the largest integer value on failure, so an error is shown as 0 bytes.
  const std::string size_words = size_text(error ? 0 : size);
  const vantrel::lsp::IndexFileStats stats = vantrel::lsp::index_file_stats(index);
  if (const auto* failure = std::get_if<std::string>(&stats)) {
    checks.push_back(DoctorCheck::fail(name, fmt::format("cannot open {}: {}", index.string(), *failure),
                                       fmt::format("delete {} to rebuild the index", index.string())));
  } else if (const auto* counts = std::get_if<vantrel::lsp::IndexFileCounts>(&stats)) {
    checks.push_back(DoctorCheck::pass(name, fmt::format("{} \u2014 {} files, {} symbols ({})", index.string(),
                                                         counts->files, counts->symbols_by_name, size_words)));
  } else {
    // Neither a failure nor counts: a running server holds the index, which is normal and passes.
    // The registered sessions whose process still exists are counted for the message alone; a
    // registry that cannot be opened or listed leaves the count at 0 and the words out.
    std::size_t live = 0;
    Result<services::InstanceRegistry> registry =
        root.empty() ? code_lsp::lsp_instances::open_registry() : code_lsp::lsp_instances::open_registry_at(root);
    if (registry) {
      Result<std::vector<code_lsp::LspInstance>> listed = code_lsp::lsp_instances::list(registry.value());
      if (listed) {
        for (const code_lsp::LspInstance& instance : listed.value()) live += runtime::process_exists(instance.pid);
      }
    }
    const std::string sessions = live > 0 ? fmt::format("; {} live vantrel session(s) registered", live) : "";
    checks.push_back(DoctorCheck::pass(
        name, fmt::format("{} in use by a running LSP server{} ({})", index.string(), sessions, size_words)));
  }
  std::vector<std::string> stale;
  fs::directory_iterator it(index.parent_path(), error);
  if (error) return checks;
  for (const fs::directory_entry& entry : it) {
    const std::string file = entry.path().filename().string();
    // This name would end up in the detail text, and JSON output cannot carry invalid UTF-8.
    if (!text::is_valid_utf8(file)) continue;
    const std::optional<std::uint32_t> pid = vantrel::lsp::per_process_index_pid(file);
    if (pid && *pid != own_pid() && !runtime::process_exists(*pid)) stale.push_back(file);
  }
  if (!stale.empty()) {
    checks.push_back(DoctorCheck::warn(
        "stale indexes",
        fmt::format("{} per-process index file(s) from dead sessions: {}", stale.size(), fmt::join(stale, ", ")),
        "cleaned up automatically on next session start"));
  }
  return checks;
}

// The map sorts by name, not by count: 12 go files and 3 python files give `go (12), python (3)`.
std::string format_language_counts(const std::map<std::string, std::uint64_t>& counts) {
  std::vector<std::string> items;
  for (const auto& [language, count] : counts) items.push_back(fmt::format("{} ({})", language, count));
  return fmt::format("{}", fmt::join(items, ", "));
}

// Splits the files into languages with a parser and known languages without one; files of neither
// kind are ignored. Missing parsers warn only when no file at all is covered, and otherwise are
// just named in a passing entry.
DoctorCheck check_languages(const fs::path& root) {
  std::map<std::string, std::uint64_t> covered;
  std::map<std::string, std::uint64_t> uncovered;
  for (const std::string& file : census_files(root)) {
    const vantrel::lsp::Language language = vantrel::lsp::detect_language(file);
    if (language != vantrel::lsp::Language::Unknown) {
      ++covered[std::string(vantrel::lsp::language_name(language))];
      continue;
    }
    const std::string base = fs::path(file).filename().string();
    const std::size_t dot = base.rfind('.');
    if (dot == std::string::npos || dot == 0) continue;
    // Lower-cased because the table's keys are: `Main.KT` gives `kt` and counts as kotlin.
    const std::string_view found = extension_name(text::to_ascii_lower(base.substr(dot + 1)));
    if (!found.empty()) ++uncovered[std::string(found)];
  }
  const char* name = "language coverage";
  if (covered.empty() && uncovered.empty())
    return DoctorCheck::warn(name, "no source files detected in this directory");
  if (covered.empty())
    return DoctorCheck::warn(
        name, fmt::format("no tree-sitter parser for detected languages: {}", format_language_counts(uncovered)),
        "parsers available: rust, typescript/javascript, ruby");
  if (uncovered.empty())
    return DoctorCheck::pass(name, fmt::format("parsers cover: {}", format_language_counts(covered)));
  return DoctorCheck::pass(name, fmt::format("parsers cover: {}; no parser for: {}", format_language_counts(covered),
                                             format_language_counts(uncovered)));
}

std::string report_text(const std::vector<DoctorCheck>& checks, output::Terminal& terminal) {
  std::size_t failures = 0;
  std::size_t warnings = 0;
  std::string text = terminal.paint("vantrel lsp doctor", Style{.bold = true}) + "\n\n";
  for (const DoctorCheck& check : checks) {
    std::string symbol;
    switch (check.status) {
      case CheckStatus::Pass:
        symbol = terminal.paint("\u2713", Style{.color = Color::Green});
        break;
      case CheckStatus::Warn:
        ++warnings;
        symbol = terminal.paint("!", Style{.color = Color::Yellow});
        break;
      case CheckStatus::Fail:
        ++failures;
        symbol = terminal.paint("\u2717", Style{.color = Color::Red});
        break;
    }
    text += fmt::format("  {} {:<20} {}\n", symbol, check.name, check.detail);
    if (check.remediation) {
      text += fmt::format("    {} {}\n", terminal.paint("\u2192", Style{.color = Color::BrightBlack}),
                          terminal.paint(*check.remediation, Style{.color = Color::Cyan}));
    }
  }
  text += "\n";
  if (failures > 0) {
    text += fmt::format("{} {} check(s) failed, {} warning(s)\n",
                        terminal.paint("\u2717", Style{.color = Color::Red, .bold = true}), failures, warnings);
  } else if (warnings > 0) {
    text +=
        fmt::format("{} {} warning(s)\n", terminal.paint("!", Style{.color = Color::Yellow, .bold = true}), warnings);
  } else {
    text += fmt::format("{} all checks passed\n", terminal.paint("\u2713", Style{.color = Color::Green, .bold = true}));
  }
  return text;
}

// `ok` turns false on a fail and stays true with warnings, in step with the exit status of run.
std::string json_text(const std::vector<DoctorCheck>& checks) {
  nlohmann::json array = nlohmann::json::array();
  bool ok = true;
  for (const DoctorCheck& check : checks) {
    array.push_back(to_json(check));
    ok = ok && check.status != CheckStatus::Fail;
  }
  // dump throws on a string that is not valid UTF-8; the error is passed on as an AppError like
  // the others here.
  try {
    return nlohmann::json{{"checks", std::move(array)}, {"ok", ok}}.dump(2) + "\n";
  } catch (const nlohmann::json::exception& error) {
    throw AppError::json(error.what());
  }
}

std::vector<DoctorCheck> run_checks(const DoctorSeams& seams) {
  const std::vector<code_lsp::SettingsDocument> documents = read_settings_documents();
  std::vector<DoctorCheck> checks;
  checks.push_back(check_agent_cli(seams.agent));
  std::optional<fs::path> plugins_dir;
  std::variant<fs::path, std::string> marketplace;
  // The two lookups share one try block. If the first throws, plugins_dir stays empty and the
  // plugin counts as not installed; if the second throws, plugins_dir is kept. Either way
  // `marketplace` then holds the message, which check_plugin_manifest reports as a warning.
  try {
    plugins_dir = code_lsp::claude_plugins_dir();
    marketplace = code_lsp::local_marketplace_dir();
  } catch (const AppError& error) {
    marketplace = error.message();
  }
  for (DoctorCheck& check : check_plugin_installed(documents, plugins_dir)) checks.push_back(std::move(check));
  checks.push_back(check_plugin_manifest(marketplace, doctor_executable(seams).value_or(std::string())));
  checks.push_back(check_conflicting_plugins(documents));
  for (DoctorCheck& check : check_index(seams.root)) checks.push_back(std::move(check));
  checks.push_back(check_languages(seams.root));
  checks.push_back(check_stdio_handshake(seams));
  return checks;
}

int run(bool json, output::Terminal& terminal, const DoctorSeams& seams) {
  const std::vector<DoctorCheck> checks = run_checks(seams);
  const std::string text = json ? json_text(checks) : report_text(checks, terminal);
  if (const std::error_code error = terminal.out(text)) throw AppError::io(error);
  const bool failed =
      std::any_of(checks.begin(), checks.end(), [](const DoctorCheck& c) { return c.status == CheckStatus::Fail; });
  return failed ? 1 : 0;
}

}  // namespace vantrel::commands::lsp_doctor

namespace vantrel::commands::lsp {

void run_doctor(const LspDoctor& args, CommandContext& context) {
  // The process is ended only on failure; otherwise control returns to the caller normally.
  if (lsp_doctor::run(args.json, context.terminal) != 0) services::end_process(1);
}

}  // namespace vantrel::commands::lsp

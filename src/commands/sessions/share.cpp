/*
 * Serves the share command: run settles the organisation and the session id once, then passes both
 * to revoke, list or create, in that order of precedence. Each of the three makes its service
 * requests first and then prints either JSON or text, so no result is printed when a request
 * fails. The helpers after them turn one share into a JSON object or a table row and compute the
 * expiry date, which run checks before any request and create puts into the request body.
 */
#include "commands/sessions/share.hpp"

#include <fmt/format.h>

#include <chrono>

#include "commands/sessions/common.hpp"
#include "commands/sessions/printing.hpp"
#include "config/service_settings.hpp"
#include "errors/app_error.hpp"
#include "services/client/api_client.hpp"
#include "services/client/session_endpoints.hpp"
#include "text/rfc3339.hpp"

namespace vantrel::commands::sessions::share {
namespace {

using output::Color;
using output::Style;
using types::api::ShareInfo;

using namespace output::styles;

constexpr std::int64_t kDay = 86'400;
// 9999-12-31T23:59:59Z, the last instant RFC 3339 can write.
constexpr std::int64_t kLastWritableSecond = 253'402'300'799;

void create(const SessionsShare& args, CommandContext& context, const OrgContext& scope, const std::string& session) {
  types::api::CreateShareRequest body;
  // The names cross over here: --level becomes access_level, and --access becomes visibility.
  // Swapping them would send words such as "transcript" where "org" or "public" belongs.
  body.access_level = args.level;
  body.visibility = args.access;
  body.expires_at = expiry_text(args.expires, format::Instant::from_time_point(context.now()));
  scope.api->log("API", fmt::format("creating share: session={} access_level={}", session, args.level));
  const types::api::CreateShareResponse created = services::create_share(*scope.api, scope.org.id, session, body).data;
  // At this point the service has already answered the creation request, so this error reports a
  // link that cannot be shown, not a share that was refused.
  if (!created.share_url) {
    throw AppError::other(
        "Share created, but the API did not return a share URL.\n\nFind the link in the dashboard, or re-run with a "
        "fresh login (only the creator sees the URL).");
  }
  const std::string link = share_url(*created.share_url, config::web_base_url());
  output::Terminal& terminal = context.terminal;
  if (args.json) {
    return print_json(
        terminal,
        {{"access_level", created.access_level}, {"id", created.id}, {"url", link}, {"visibility", args.access}});
  }
  const std::string safe_link = shown(link);
  const bool copied = format::copy_to_clipboard(terminal, safe_link);
  const std::string expiry =
      args.expires > 0 ? fmt::format(", expires in {}d", args.expires) : std::string(", never expires");
  std::string text = "\n";
  text += fmt::format("  {} Share link created ({}, {} access{})\n", terminal.paint("\u2713", kGreen), args.access,
                      args.level, expiry);
  text += "\n";
  // The link escape sequence and the colour are added only for a terminal; piped output gets the
  // bare address.
  const std::string shown_link =
      terminal.stdout_is_terminal() ? format::hyperlink(safe_link, terminal.paint(safe_link, kCyan)) : safe_link;
  text += fmt::format("    {}\n", shown_link);
  text += "\n";
  if (copied) text += "  " + terminal.paint("Copied to clipboard.", kGrey) + "\n";
  text +=
      "  " +
      terminal.paint(fmt::format("Manage with: vantrel sessions share {} --list", shown(short_id(session))), kGrey) +
      "\n";
  print(terminal, text);
}

void list(const SessionsShare& args, CommandContext& context, const OrgContext& scope, const std::string& session) {
  const std::vector<ShareInfo> shares = services::list_shares(*scope.api, scope.org.id, session).data;
  const std::string web = config::web_base_url();
  output::Terminal& terminal = context.terminal;
  if (args.json) {
    nlohmann::json array = nlohmann::json::array();
    for (const ShareInfo& share : shares) array.push_back(share_json(share, web));
    return print_json(terminal, array);
  }
  const std::string short_session = shown(short_id(session));
  if (shares.empty()) {
    return print(terminal,
                 terminal.paint("No shares for this session.", Style{.dimmed = true}) + "\n" +
                     fmt::format("  Create one with {}.\n",
                                 terminal.paint(fmt::format("vantrel sessions share {}", short_session), kCyan)));
  }
  const format::Instant now = format::Instant::from_time_point(context.now());
  std::vector<std::vector<std::string>> rows;
  for (const ShareInfo& share : shares) rows.push_back(share_row(share, now, web));
  const std::vector<std::string> lines =
      format::render_table({"ID", "STATE", "VISIBILITY", "LEVEL", "VIEWS", "CREATED", "URL"}, rows);
  std::string text = "\n";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    text += "  " + (i == 0 ? terminal.paint(lines[i], kGrey) : lines[i]) + "\n";
  }
  text += "\n";
  text +=
      "  " +
      terminal.paint(fmt::format("Revoke with: vantrel sessions share {} --revoke <share_id>", short_session), kGrey) +
      "\n";
  print(terminal, text);
}

// Turns what was typed into a share id. Text of at least kFullIdBytes is returned without a
// lookup, leaving the service to accept or refuse it; anything shorter is matched as a prefix
// against the session's shares. With ids starting ab12 and ab90, "ab1" selects the first and "ab"
// is refused as ambiguous, since revoking needs exactly one match.
std::string share_to_revoke(const OrgContext& scope, const std::string& session, const std::string& typed) {
  if (typed.size() >= kFullIdBytes) return typed;
  const std::vector<ShareInfo> shares = services::list_shares(*scope.api, scope.org.id, session).data;
  // These pointers refer into shares, which must stay alive and unchanged while they are in use.
  std::vector<const std::string*> matches;
  for (const ShareInfo& share : shares) {
    if (share.id.starts_with(typed)) matches.push_back(&share.id);
  }
  if (matches.size() == 1) return *matches.front();
  if (matches.empty()) {
    throw AppError::other(fmt::format("No share matches '{}'. Run `vantrel sessions share {} --list` to see ids.",
                                      typed, short_id(session)));
  }
  throw AppError::other(fmt::format("Share id prefix '{}' is ambiguous. Add more characters.", typed));
}

void revoke(const SessionsShare& args, CommandContext& context, const OrgContext& scope, const std::string& session) {
  // Dereferencing is valid because run calls this function only when args.revoke holds a value.
  const std::string share_id = share_to_revoke(scope, session, *args.revoke);
  const ShareInfo revoked = services::revoke_share(*scope.api, scope.org.id, session, share_id).data;
  output::Terminal& terminal = context.terminal;
  if (args.json) return print_json(terminal, share_json(revoked, config::web_base_url()));
  print(terminal, fmt::format("  {} Share {} revoked \u2014 the link no longer works.\n",
                              terminal.paint("\u2713", kGreen), terminal.paint(shown(short_id(revoked.id)), kCyan)));
}

}  // namespace

std::string share_url(std::string_view raw, std::string_view web_base_url) {
  return types::api::share_address(raw, web_base_url);
}

std::string share_state(const ShareInfo& share) {
  return std::string(types::api::share_state_word(types::api::share_state(share)));
}

// Each inner pair has a string first, which is what makes nlohmann::json build an object; one
// entry of another shape would turn the whole result into an array. A share without an address
// keeps its url key, with null.
nlohmann::json share_json(const ShareInfo& share, std::string_view web_base_url) {
  return {
      {"access_level", json_text(share.access_level)},
      {"created_at", json_date_time(share.created_at)},
      {"expires_at", json_date_time(share.expires_at)},
      {"id", share.id},
      {"revoked_at", json_date_time(share.revoked_at)},
      {"state", share::share_state(share)},
      {"url", share.share_url ? nlohmann::json(share_url(*share.share_url, web_base_url)) : nlohmann::json(nullptr)},
      {"view_count", json_value(share.view_count)},
      {"visibility", json_text(share.visibility)}};
}

// The cells follow the column order given to render_table in list. Missing values get a printable
// substitute: "org" for the visibility, 0 for the views and "-" for the level, the age and the
// address.
std::vector<std::string> share_row(const ShareInfo& share, const format::Instant& now, std::string_view web_base_url) {
  return {shown(short_id(share.id)),
          share::share_state(share),
          shown(share.visibility.value_or("org")),
          shown(share.access_level.value_or("-")),
          std::to_string(share.view_count.value_or(0)),
          share.created_at ? format::relative_time(*share.created_at, now) : "-",
          share.share_url ? shown(share_url(*share.share_url, web_base_url)) : "-"};
}

std::optional<std::string> expiry_text(std::uint32_t days, const format::Instant& now) {
  if (days == 0) return std::nullopt;
  const std::int64_t expires = now.unix_seconds() + static_cast<std::int64_t>(days) * kDay;
  if (expires > kLastWritableSecond) {
    throw AppError::invalid_input(
        fmt::format("--expires {} puts the expiry date past the year 9999. Use fewer days, or 0 for a link that "
                    "never expires.",
                    days));
  }
  return text::format_rfc3339(std::chrono::sys_seconds(std::chrono::seconds(expires)), now.nanoseconds,
                              text::UtcSuffix::plus_zero);
}

void run(const SessionsShare& args, CommandContext& context) {
  // A link that would expire beyond any writable date is refused before anything is sent.
  if (!args.revoke && !args.list) expiry_text(args.expires, format::Instant::from_time_point(context.now()));
  // Order matters from here: the typed session id is resolved within an organisation, and all
  // three actions need the resolved id. --expires plays no part in revoke and list, so the check
  // above skips them.
  const OrgContext scope = resolve_org(context, args.org, false);
  const std::string session = resolve_service_session_id(scope, args.id);
  if (args.revoke) return revoke(args, context, scope, session);
  if (args.list) return list(args, context, scope, session);
  create(args, context, scope, session);
}

}  // namespace vantrel::commands::sessions::share

#include "redact/redact_secrets.hpp"

#include <re2/re2.h>

#include <cctype>
#include <memory>
#include <optional>

#include "text/utf8.hpp"

namespace vantrel::redact {

namespace {

// The White_Space property, as text/white_space.hpp defines it, and its complement.
constexpr std::string_view white_space =
    R"([\t\n\x{0B}\f\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}])";
constexpr std::string_view not_white_space =
    R"([^\t\n\x{0B}\f\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}])";

// A word matched without regard to ASCII letter case. RE2's own case folding would also let
// U+017F match "s" and the Kelvin sign match "k"; the rules know only ASCII letters.
std::string any_case(std::string_view word) {
  std::string pattern;
  for (char c : word) {
    if (std::isalpha(static_cast<unsigned char>(c))) {
      pattern += '[';
      pattern += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      pattern += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      pattern += ']';
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
      pattern += c;
    } else {
      pattern += '\\';
      pattern += c;
    }
  }
  return pattern;
}

std::string ws() {
  return std::string(white_space);
}
std::string non_ws() {
  return std::string(not_white_space);
}

// "=" or ":" between optional white space, then an optional quote: the assignment form of the
// password, API key, secret key and token rules.
std::string assignment() {
  return ws() + "*[=:]" + ws() + "*[\"']?";
}

std::vector<RedactionRule> build_rules() {
  const std::string letters_digits = "[A-Za-z0-9]";
  const std::string github = "[REDACTED_GITHUB]";
  return {
      {any_case("sk-") + letters_digits + "{20,}", "[REDACTED_KEY]"},
      {any_case("AKIA") + letters_digits + "{16}", "[REDACTED_AWS_KEY]"},
      {any_case("sk-ant-") + "[A-Za-z0-9-]+", "[REDACTED_ANTHROPIC]"},
      {any_case("ghp_") + letters_digits + "{36}", github},
      {any_case("github_pat_") + "[A-Za-z0-9_]+", github},
      {any_case("ghu_") + letters_digits + "+", github},
      {any_case("ghs_") + letters_digits + "+", github},
      {any_case("gho_") + letters_digits + "+", github},
      {any_case("glpat-") + "[A-Za-z0-9_-]+", "[REDACTED_GITLAB]"},
      {any_case("xox") + "[BbAaPpRrSs]-[A-Za-z0-9-]+", "[REDACTED_SLACK]"},
      {any_case("password") + assignment() + non_ws() + "+", "password=[REDACTED]"},
      {any_case("api") + "[_-]?" + any_case("key") + assignment() + non_ws() + "+", "api_key=[REDACTED]"},
      // Also the cloud provider's secret access key (aws_secret_access_key = …, AWS_SECRET_ACCESS_KEY=…),
      // whose name puts a word between "secret" and "key".
      {any_case("secret") + "[_-]?(?:" + any_case("access") + "[_-]?)?" + any_case("key") + "[\"']?" + assignment() +
           non_ws() + "+",
       "secret_key=[REDACTED]"},
      {any_case("token") + assignment() + non_ws() + "{20,}", "token=[REDACTED]"},
      {any_case("bearer") + ws() + "+[A-Za-z0-9._-]{20,}", "Bearer [REDACTED]"},
      {"((?:" + any_case("postgresql") + "|" + any_case("postgres") + "|" + any_case("mysql") + "|" +
           any_case("mongodb+srv") + "|" + any_case("mongodb") + "|" + any_case("redis") + ")://[^:\\n]+:)[^@\\n]+(@)",
       "${1}[REDACTED]${2}"},
      // The whole block, from its BEGIN line to its END line: a key's body is the secret. A block
      // whose END line is missing (a text cut short) is redacted to the end of the text.
      {"-----BEGIN (?:[A-Z0-9]+ )*PRIVATE KEY(?:-----)?(?s:.*?)(?:-----END (?:[A-Z0-9]+ )*PRIVATE KEY-----|\\z)",
       "[REDACTED_PRIVATE_KEY]"},
      {any_case("export") + ws() + "+.*(?:" + any_case("key") + "|" + any_case("token") + "|" + any_case("secret") +
           "|" + any_case("password") + "|" + any_case("credential") + ")[^=\\n]*" + ws() + "*=" + ws() + "*" +
           non_ws() + "+",
       "[REDACTED_ENV]"},
  };
}

// RE2's rewrite syntax for a replacement: "${N}" becomes "\N", a literal backslash "\\".
std::string rewrite_of(std::string_view replacement) {
  std::string rewrite;
  for (std::size_t at = 0; at < replacement.size(); ++at) {
    if (replacement.substr(at, 2) == "${" && at + 3 < replacement.size() &&
        std::isdigit(static_cast<unsigned char>(replacement[at + 2])) && replacement[at + 3] == '}') {
      rewrite += '\\';
      rewrite += replacement[at + 2];
      at += 3;
    } else if (replacement[at] == '\\') {
      rewrite += "\\\\";
    } else {
      rewrite += replacement[at];
    }
  }
  return rewrite;
}

struct CompiledRule {
  std::unique_ptr<RE2> pattern;
  std::string rewrite;
};

const std::vector<CompiledRule>& compiled_rules() {
  static const std::vector<CompiledRule> compiled = [] {
    RE2::Options options;
    options.set_log_errors(false);
    // Room for the DFA of the longer rules on large texts (a model request of several megabytes).
    options.set_max_mem(32 << 20);
    std::vector<CompiledRule> rules;
    for (const RedactionRule& rule : secret_redaction_rules()) {
      auto pattern = std::make_unique<RE2>(rule.pattern, options);
      if (pattern->ok()) rules.push_back({std::move(pattern), rewrite_of(rule.replacement)});
    }
    return rules;
  }();
  return compiled;
}

// Texts that are not UTF-8: each stray byte b (0x80 to 0xFF) stands in as the code point
// U+10FF00 + b while the rules run, so it counts as one character that is neither white space nor
// a letter or digit, and is turned back into its byte afterwards. The stand-ins are private-use
// characters; a text that also holds them for real cannot be told apart and is decoded lossily
// instead.
constexpr char32_t stray_byte_base = 0x10FF00;
constexpr char32_t first_stand_in = stray_byte_base + 0x80;

std::optional<std::string> with_stand_ins(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  for (std::size_t at = 0; at < text.size();) {
    const text::DecodedCharacter c = text::decode_utf8_at(text, at);
    if (!c.valid) {
      text::append_utf8(out, stray_byte_base + static_cast<unsigned char>(text[at]));
    } else if (c.code_point >= first_stand_in) {
      return std::nullopt;
    } else {
      out.append(text.substr(at, c.length));
    }
    at += c.length;
  }
  return out;
}

std::string without_stand_ins(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const text::DecodedCharacter c = text::decode_utf8_at(text, at);
    if (c.valid && c.code_point >= first_stand_in) {
      out += static_cast<char>(c.code_point - stray_byte_base);
    } else {
      out.append(text.substr(at, c.length));
    }
    at += c.length;
  }
  return out;
}

}  // namespace

const std::vector<RedactionRule>& secret_redaction_rules() {
  static const std::vector<RedactionRule> rules = build_rules();
  return rules;
}

std::string redact_secrets(std::string_view text) {
  const std::vector<CompiledRule>& rules = compiled_rules();
  std::string work;
  bool stand_ins = false;
  if (text::is_valid_utf8(text)) {
    work.assign(text);
  } else if (std::optional<std::string> escaped = with_stand_ins(text)) {
    work = std::move(*escaped);
    stand_ins = true;
  } else {
    work = text::decode_utf8_lossy(text);
  }
  for (const CompiledRule& rule : rules) RE2::GlobalReplace(&work, *rule.pattern, rule.rewrite);
  return stand_ins ? without_stand_ins(work) : work;
}

}  // namespace vantrel::redact

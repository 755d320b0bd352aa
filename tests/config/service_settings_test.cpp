/*
 * Sets environment variables for the length of a scope and checks what the settings readers return
 * for them. The same readers are called again after each change, so they have to look at the
 * environment on the call and not keep an earlier answer. They differ in what they do with an
 * unusable value: a blank token gives nothing, an empty base URL stays empty, and a blank host or
 * manifest value falls back to the constant in build.
 */
#include "config/service_settings.hpp"

#include <gtest/gtest.h>

#include <vantrel/build_config.hpp>

#include "support/scoped_env.hpp"

namespace vantrel::config {
namespace {

using testing::ScopedEnv;

TEST(EnvToken, AbsentOrBlankGivesNothing) {
  {
    ScopedEnv token("VANTREL_TOKEN", std::nullopt);
    EXPECT_EQ(env_token(), std::nullopt);
  }
  // The last value is made of Unicode spaces and a line separator, so an ASCII whitespace test
  // would not be enough.
  for (const char* blank : {"", "  \t ", "\n", "\u00a0\u3000\u2028"}) {
    ScopedEnv token("VANTREL_TOKEN", blank);
    EXPECT_EQ(env_token(), std::nullopt) << "value: '" << blank << "'";
  }
}

TEST(EnvToken, ReturnsTheValueUntrimmed) {
  // Whitespace decides whether a token is blank, but a token that has other characters keeps its
  // outer spaces.
  ScopedEnv token("VANTREL_TOKEN", "  vt_abc123 ");
  EXPECT_EQ(env_token(), "  vt_abc123 ");
}

TEST(EnvToken, InvalidUtf8CountsAsAbsent) {
  ScopedEnv token("VANTREL_TOKEN", "vt_\xff\xfe");
  EXPECT_EQ(env_token(), std::nullopt);
}

TEST(BaseUrls, StripEveryTrailingSlashAndNothingElse) {
  struct Case {
    const char* value;
    const char* expected;
  };
  // Only slashes at the very end go: the value that ends in a space keeps its slash, and "///"
  // shrinks to an empty string.
  for (const Case& c : {Case{"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
                        Case{"http://127.0.0.1:8080//", "http://127.0.0.1:8080"},
                        Case{" http://127.0.0.1:8080/api/ ", " http://127.0.0.1:8080/api/ "},
                        Case{"http://127.0.0.1:8080/base", "http://127.0.0.1:8080/base"}, Case{"///", ""}}) {
    ScopedEnv api("VANTREL_API_URL", c.value);
    ScopedEnv web("VANTREL_WEB_URL", c.value);
    EXPECT_EQ(api_base_url(), c.expected) << "value: '" << c.value << "'";
    EXPECT_EQ(web_base_url(), c.expected) << "value: '" << c.value << "'";
  }
}

TEST(BaseUrls, EmptyValueStaysEmpty) {
  // A variable set to nothing still counts as set here, so the built-in address does not step in.
  ScopedEnv api("VANTREL_API_URL", "");
  ScopedEnv web("VANTREL_WEB_URL", "");
  EXPECT_EQ(api_base_url(), "");
  EXPECT_EQ(web_base_url(), "");
}

TEST(BaseUrls, AbsentOrInvalidUtf8UsesTheBuiltInHttpsAddress) {
  ScopedEnv api("VANTREL_API_URL", std::nullopt);
  // The two variables take the two ways to the fallback: one is unset, the other is not valid
  // UTF-8.
  ScopedEnv web("VANTREL_WEB_URL", "http://\xff/");
  EXPECT_EQ(api_base_url(), build::default_api_url);
  EXPECT_EQ(web_base_url(), build::default_web_url);
  for (const std::string& url : {api_base_url(), web_base_url()}) {
    EXPECT_TRUE(url.starts_with("https://")) << url;
    EXPECT_FALSE(url.ends_with("/")) << url;
  }
}

TEST(EarlyAccessHost, EnvironmentOverridesTheBuiltInHost) {
  {
    ScopedEnv host("VANTREL_EARLY_ACCESS_HOST", std::nullopt);
    EXPECT_EQ(early_access_host(), build::default_early_access_host);
    EXPECT_EQ(early_access_host().find('/'), std::string::npos) << "a bare host, no scheme or path";
  }
  for (const char* unusable : {"", "  ", "host\xff"}) {
    ScopedEnv host("VANTREL_EARLY_ACCESS_HOST", unusable);
    EXPECT_EQ(early_access_host(), build::default_early_access_host) << "value: '" << unusable << "'";
  }
  ScopedEnv host("VANTREL_EARLY_ACCESS_HOST", "early.example.test");
  EXPECT_EQ(early_access_host(), "early.example.test");
}

TEST(PluginManifestSettings, EnvironmentOverridesTheBuiltInValues) {
  struct Setting {
    const char* variable;
    std::string (*read)();
    const char* built_in;
  };
  for (const Setting& setting :
       {Setting{"VANTREL_MARKETPLACE_SCHEMA_URL", marketplace_schema_url, build::default_marketplace_schema_url},
        Setting{"VANTREL_CONTACT_EMAIL", contact_email, build::default_contact_email}}) {
    {
      ScopedEnv unset(setting.variable, std::nullopt);
      EXPECT_EQ(setting.read(), setting.built_in) << setting.variable;
      // The comparison above would also hold for an empty build constant, so that is ruled out
      // separately.
      EXPECT_FALSE(setting.read().empty()) << setting.variable;
    }
    for (const char* unusable : {"", " \t", "x\xff"}) {
      ScopedEnv value(setting.variable, unusable);
      EXPECT_EQ(setting.read(), setting.built_in) << setting.variable << " = '" << unusable << "'";
    }
    // One value serves both settings, although it is no email address: the readers return it
    // unchanged and check no format.
    ScopedEnv value(setting.variable, "http://127.0.0.1:9/own value");
    EXPECT_EQ(setting.read(), "http://127.0.0.1:9/own value") << setting.variable;
  }
}

}  // namespace
}  // namespace vantrel::config

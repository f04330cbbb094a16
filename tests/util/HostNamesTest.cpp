#include "util/HostNames.h"

#include <gtest/gtest.h>

namespace {

TEST(HostNames, OneHostWithAnOptionalPortAndNothingElse) {
  const struct {
    const char* text;
    bool host;
    bool hostWithPort;
  } cases[] = {
      {"contoso.local", true, true},      {"DC-1.contoso.local", true, true}, {"dc_1.example", true, true},
      {"192.0.2.2", true, true},          {"::1", true, true},                {"[::1]", true, true},
      {"localhost:389", false, true},     {"[::1]:636", false, true},         {"contoso.local:0", false, false},
      {"contoso.local:65536", false, false}, {"contoso.local:+389", false, false}, {"", false, false},
      {"localhost:389/ ldap://192.0.2.2", false, false}, {"localhost ldap://192.0.2.2", false, false},
      {"localhost,192.0.2.2", false, false}, {"localhost/dc=x", false, false}, {"a..b", false, false},
      {"-a.b", false, false},             {"[::1", false, false},             {"[::1]x", false, false},
      {"user@host", false, false},        {"höst.example", false, false},     {"host\t", false, false},
      {"example.test.", true, true},      {"example.test.:389", false, true}, {"example.test..", false, false},
      {".", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsSingleHost(QString::fromUtf8(c.text), false), c.host) << c.text;
    EXPECT_EQ(IsSingleHost(QString::fromUtf8(c.text)), c.host || c.hostWithPort) << c.text;
  }
}

// The refusal names the text typed and what is wrong with it.
TEST(HostNames, TheRefusalSaysWhatIsWrong) {
  const struct {
    const char* text;
    const char* why;
  } cases[] = {
      {"example .test", "\"example .test\" is not one host name or address (with an optional port): it contains a blank."},
      {"a..b", "\"a..b\" is not one host name or address (with an optional port): it has an empty part between dots "
               "(or starts with a dot)."},
      {"dc/x", "\"dc/x\" is not one host name or address (with an optional port): the character '/' is not allowed "
               "in a host name."},
      {"dc:99999", "\"dc:99999\" is not one host name or address (with an optional port): the port after ':' must be "
                   "a number from 1 to 65535."},
      {"example.test.", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SingleHostProblem(QString::fromUtf8(c.text)), QString::fromUtf8(c.why)) << c.text;
  EXPECT_EQ(WithoutRootDot("example.test."), "example.test");
  EXPECT_EQ(WithoutRootDot("example.test.:389"), "example.test:389");
  EXPECT_EQ(WithoutRootDot("[::1]"), "[::1]");
}

}  // namespace

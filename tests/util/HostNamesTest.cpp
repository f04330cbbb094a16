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
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsSingleHost(QString::fromUtf8(c.text), false), c.host) << c.text;
    EXPECT_EQ(IsSingleHost(QString::fromUtf8(c.text)), c.host || c.hostWithPort) << c.text;
  }
}

}  // namespace

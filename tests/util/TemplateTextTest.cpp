#include "util/TemplateText.h"

#include <gtest/gtest.h>

namespace {

TEST(TemplateText, EachPlaceholderIsFilledOnceFromTheTemplateAlone) {
  using Values = QList<std::pair<QString, QString>>;
  const QString header = QStringLiteral("Source File \"<<SF>>\" Items to Target Folder \"<<TF>>\"");
  const auto headerValues = [](const char* source, const char* target) {
    return Values{{QStringLiteral("<<SF>>"), QString::fromUtf8(source)}, {QStringLiteral("<<TF>>"), QString::fromUtf8(target)}};
  };
  struct {
    const char* label;
    QString templateText;
    Values values;
    QString filled;
  } cases[] = {
      {"plain values", header, headerValues("/d/a.pst", "/t/a-pst"),
       "Source File \"/d/a.pst\" Items to Target Folder \"/t/a-pst\""},
      {"the first value holds the next placeholder", header, headerValues("/d/x<<TF>>y.pst", "/t/xTFy-pst"),
       "Source File \"/d/x<<TF>>y.pst\" Items to Target Folder \"/t/xTFy-pst\""},
      {"values hold their own and the other placeholder", header, headerValues("<<SF>>", "<<SF>><<TF>>"),
       "Source File \"<<SF>>\" Items to Target Folder \"<<SF>><<TF>>\""},
      {"empty values", header, headerValues("", ""), "Source File \"\" Items to Target Folder \"\""},
      {"a value ending in half a placeholder does not join the template's text", "<<SF>>TF>>", headerValues("<<", "x"),
       "<<TF>>"},
      {"a placeholder written twice is filled at both places", "<<SF>>|<<SF>>", headerValues("a", "b"), "a|a"},
      {"a source holding T<> keeps it; the template's spacing is kept", "From Source \"S<>\" To Target\"T<>\" ",
       {{"S<>", "/d/T<>.pst"}, {"T<>", "Box <b@example.test>"}},
       "From Source \"/d/T<>.pst\" To Target\"Box <b@example.test>\" "},
      {"a folder path holding both placeholders", "getting \"<<>>\" Folder Error: <<Error>>",
       {{"<<>>", "Inbox\\<<Error>><<>>"}, {"<<Error>>", "denied"}}, "getting \"Inbox\\<<Error>><<>>\" Folder Error: denied"},
      {"where two placeholders start at one place the longer is taken", "<<>> and <<>>>",
       {{"<<>>", "short"}, {"<<>>>", "long"}}, "short and long"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FillTemplate(c.templateText, c.values).toStdString(), c.filled.toStdString()) << c.label;
}

}  // namespace

/*
 * Fills the template in one left-to-right scan: at each position it inserts the value of a
 * matching placeholder, or copies the character.
 */
#include "util/TemplateText.h"

QString FillTemplate(const QString& templateText, const QList<std::pair<QString, QString>>& values) {
  QString filled;
  filled.reserve(templateText.size());
  qsizetype at = 0;
  while (at < templateText.size()) {
    const std::pair<QString, QString>* found = nullptr;
    for (const auto& value : values) {
      if (value.first.isEmpty() || !QStringView(templateText).mid(at).startsWith(value.first)) continue;
      // Empty keys are skipped, so each step advances. With keys "ab" and "abc" at "abcd", "abc"
      // is replaced and the scan resumes at "d".
      if (!found || value.first.size() > found->first.size()) found = &value;
    }
    if (found) {
      filled += found->second;
      at += found->first.size();
    } else {
      filled += templateText[at++];
    }
  }
  return filled;
}

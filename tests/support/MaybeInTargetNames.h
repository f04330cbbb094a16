#pragma once
// The items a live export's rows name as maybe in their target folder: sent whole, their answer
// lost and not found there afterwards. The server may hold such an item besides the ones the job
// counted written, and only such an item.

#include <QRegularExpression>
#include <QSet>
#include <QString>

namespace pelinor::test {

// The subjects named so in the rows' texts.
inline QSet<QString> SubjectsNamedAsMaybeInTarget(const QString& rows) {
  static const QRegularExpression maybe(
      QStringLiteral(R"re([Tt]he item "([^"]*)" may (?:be in the target folder(?: "[^"]*")?|still arrive in "[^"]*") once)re"));
  QSet<QString> named;
  for (auto it = maybe.globalMatch(rows); it.hasNext();) named.insert(it.next().captured(1));
  return named;
}

// Whether an item of this subject is among those named: a row shows a long subject cut at a word,
// with an ellipsis.
inline bool IsNamedAsMaybeInTarget(const QSet<QString>& named, const QString& subject) {
  const QString shown = subject.simplified();
  for (const QString& name : named)
    if (name == shown || (name.endsWith(QChar(0x2026)) && shown.startsWith(name.chopped(1)))) return true;
  return false;
}

}  // namespace pelinor::test

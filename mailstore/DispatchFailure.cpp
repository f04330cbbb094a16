/*
 * Splits a failure text into its MAPI_ or E_ code and the detail after it, with one expression
 * that may be tied to the start of the text.
 */
#include "mailstore/DispatchFailure.h"

#include <QRegularExpression>

DispatchFailureParts FindDispatchFailure(const QString& text, bool anchored) {
  static const QRegularExpression pattern(QStringLiteral(R"([\w.]+:\s*(MAPI_[EW]_\w+|E_\w+)\s*\(0x[0-9A-Fa-f]+\)\s*(?::\s*(.*))?$)"),
                                          QRegularExpression::DotMatchesEverythingOption);
  static const QRegularExpression start(QStringLiteral(R"(^\s*)") + pattern.pattern(),
                                        QRegularExpression::DotMatchesEverythingOption);
  const QRegularExpressionMatch match = (anchored ? start : pattern).match(text);
  // No match leaves the code empty and makes the whole trimmed text the detail.
  if (!match.hasMatch()) return {QString(), text.trimmed()};
  return {match.captured(1), match.captured(2).trimmed()};
}

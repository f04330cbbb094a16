#pragma once
// What a person reads in a label or tooltip: Qt renders text that looks like markup as rich text
// unless the label's format is plain, and a tooltip always takes the automatic format.

#include <QString>
#include <QTextDocument>
#include <Qt>

namespace pelinor::test {

inline QString ShownText(const QString& text, Qt::TextFormat format) {
  if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(text))) return text;
  QTextDocument document;
  document.setHtml(text);
  return document.toPlainText();
}

inline QString ShownToolTipText(const QString& toolTip) { return ShownText(toolTip, Qt::AutoText); }

}  // namespace pelinor::test

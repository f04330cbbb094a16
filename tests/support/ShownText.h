#pragma once
// What a person reads in a label, a tooltip or a view's cell: Qt renders text that looks like
// markup as rich text unless the label's format is plain, a tooltip always takes the automatic
// format, and a cell shows its text as the view's delegate makes it.

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QHelpEvent>
#include <QString>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QToolTip>
#include <Qt>

#include <vector>

namespace pelinor::test {

inline QString ShownText(const QString& text, Qt::TextFormat format) {
  if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(text))) return text;
  QTextDocument document;
  document.setHtml(text);
  return document.toPlainText();
}

inline QString ShownToolTipText(const QString& toolTip) { return ShownText(toolTip, Qt::AutoText); }

// The text the view draws in the cell at index (before it is cut to the cell's width).
inline QString ShownCellText(const QAbstractItemView& view, const QModelIndex& index) {
  const QVariant value = index.data(Qt::DisplayRole);
  const auto* delegate = qobject_cast<const QStyledItemDelegate*>(view.itemDelegateForIndex(index));
  return delegate ? delegate->displayText(value, view.locale()) : value.toString();
}

// Recovered names as a hostile writer makes them, each with the text a window shows for it: a
// bidirectional override that reads "invoice", U+202E, "fdp.exe" as "invoiceexe.pdf", line
// breaks that forge a second line, isolates and a zero-width space.
struct RecoveredName {
  QString raw, shown;
};
inline std::vector<RecoveredName> HostileRecoveredNames() {
  return {
      {QStringLiteral("invoice") + QChar(0x202E) + QStringLiteral("fdp.exe"), QStringLiteral("invoicefdp.exe")},
      {QStringLiteral("line1\r\nX-Injected: yes"), QStringLiteral("line1 X-Injected: yes")},
      {QStringLiteral("Spam: <Item Count = 0>") + QChar(0x2028) + QStringLiteral("Inbox"),
       QStringLiteral("Spam: <Item Count = 0> Inbox")},
      {QChar(0x2067) + QStringLiteral("a") + QChar(0x2069) + QChar(0x200B) + QStringLiteral("b\nc") + QChar(0x0085) +
           QStringLiteral("d") + QChar(0x2029) + QStringLiteral("e") + QChar(0x202D) + QChar(0x200F),
       QStringLiteral("ab c d e")},
  };
}

// The first character of text that breaks its line or makes it read as another text (a control,
// a line or paragraph separator, a format character such as a bidirectional override), or the
// replacement character that stands for one; a null character where there is none.
inline QChar BreakOrFormatCharacter(const QString& text) {
  for (const QChar c : text) {
    const QChar::Category category = c.category();
    if (category == QChar::Other_Control || category == QChar::Other_Format || category == QChar::Separator_Line ||
        category == QChar::Separator_Paragraph || c == QChar(QChar::ReplacementCharacter))
      return c;
  }
  return {};
}

// The tooltip the view shows for its cell at index, as the mouse resting there asks for it; empty
// when it shows none.
inline QString ToolTipAt(QAbstractItemView& view, const QModelIndex& index) {
  QToolTip::hideText();
  const QPoint pos = view.visualRect(index).center();
  QHelpEvent help(QEvent::ToolTip, pos, view.viewport()->mapToGlobal(pos));
  QCoreApplication::sendEvent(view.viewport(), &help);
  return QToolTip::isVisible() ? QToolTip::text() : QString();
}

}  // namespace pelinor::test

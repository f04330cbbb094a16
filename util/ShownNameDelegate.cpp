#include "util/ShownNameDelegate.h"

#include "util/TextHelpers.h"

#include <QAbstractItemView>

QString ShownNameDelegate::displayText(const QVariant& value, const QLocale& locale) const {
  // A text is made one line before the base class's own form of it, which turns each line feed
  // into a line separator (a CR-LF into two breaks).
  if (value.typeId() == QMetaType::QString) return QStyledItemDelegate::displayText(ShownName(value.toString()), locale);
  return ShownName(QStyledItemDelegate::displayText(value, locale));
}

void ShowCellsAsNames(QAbstractItemView* view) {
  if (view) view->setItemDelegate(new ShownNameDelegate(view));
}

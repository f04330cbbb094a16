#pragma once
// Cells of the views that show recovered names (folders, subjects, senders, recipients,
// attachment names): a cell shows its text as ShownName makes it, on one line and without the
// format characters that would make it read as another name. The model keeps the real text, so
// saving, export, search and the pairing of rows with items see what the file holds.

#include <QStyledItemDelegate>

class QAbstractItemView;

class ShownNameDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  QString displayText(const QVariant& value, const QLocale& locale) const override;
};

// The view's cells show their texts that way; the view owns the delegate.
void ShowCellsAsNames(QAbstractItemView* view);

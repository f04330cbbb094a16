#pragma once
// A header with a filter bar under it: one edit per column, "<all>" while empty.

#include <QHeaderView>
#include <QList>

class QLineEdit;

class CItemFilterHeader : public QHeaderView {
  Q_OBJECT

 public:
  explicit CItemFilterHeader(QWidget* parent = nullptr);

  // Creates one edit per column of the model (call once the model is set).
  void CreateFilterEdits();
  QLineEdit* FilterEdit(int column) const;
  QSize sizeHint() const override;

 signals:
  void FilterChanged(int column, const QString& text);

 public slots:
  void PlaceFilterEdits();

 protected:
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
  bool viewportEvent(QEvent* event) override;

 private:
  int FilterHeight() const;

  QList<QLineEdit*> m_edits;
};

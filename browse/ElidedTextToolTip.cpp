#include "browse/ElidedTextToolTip.h"

#include "platform/PlainTextToolTip.h"
#include "util/ShownNameDelegate.h"
#include "util/TextHelpers.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QToolTip>
#include <QTreeView>

namespace {

class ElidedTextToolTip : public QObject {
 public:
  explicit ElidedTextToolTip(QAbstractItemView* view) : QObject(view), m_view(view) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != m_view->viewport() || event->type() != QEvent::ToolTip) return false;
    auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex index = m_view->indexAt(help->pos());
    // A tooltip the model gives (what a damaged item lost) says more than the cell's text.
    if (index.isValid() && index.data(Qt::ToolTipRole).isValid()) return false;
    // The whole name as the cell shows it: one line, without the characters that would make it
    // read as another.
    const QString text = index.isValid() ? ShownName(index.data(Qt::DisplayRole).toString()) : QString();
    // Cells without text keep their own tooltips (the image columns).
    if (text.isEmpty()) return false;
    if (!IsCutShort(index)) {
      QToolTip::hideText();
      event->ignore();
      return true;
    }
    // Recovered names are outside input: escaped, so that markup in them shows as written.
    QToolTip::showText(help->globalPos(), PlainTextToolTip(text), m_view->viewport(), m_view->visualRect(index));
    return true;
  }

 private:
  bool IsCutShort(const QModelIndex& index) const {
    QStyleOptionViewItem option;
    option.initFrom(m_view->viewport());
    option.font = m_view->font();
    option.rect = m_view->visualRect(index);
    option.decorationSize = m_view->iconSize().isValid() ? m_view->iconSize() : QSize(16, 16);
    option.features |= QStyleOptionViewItem::HasDisplay;
    const QSize needed = m_view->itemDelegateForIndex(index)->sizeHint(option, index);
    return needed.width() > option.rect.width();
  }

  QAbstractItemView* m_view;
};

}  // namespace

void InstallElidedTextToolTips(QAbstractItemView* view) {
  if (!view) return;
  view->viewport()->installEventFilter(new ElidedTextToolTip(view));
}

namespace {

// The text area of an item: its rectangle less the icon and the margins around them.
int TextWidth(const QStyleOptionViewItem& option) {
  return option.rect.width() - option.decorationSize.width() - 12;
}

class PathItemDelegate : public ShownNameDelegate {
 public:
  using ShownNameDelegate::ShownNameDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    ShownNameDelegate::initStyleOption(option, index);
    if (index.parent().isValid() || option->rect.width() <= 0) return;
    option->text = ElidePathKeepingName(option->text, option->fontMetrics, TextWidth(*option));
    option->textElideMode = Qt::ElideLeft;  // should a few pixels still be missing
  }
};

}  // namespace

QString ElidePathKeepingName(const QString& path, const QFontMetrics& metrics, int width) {
  if (metrics.horizontalAdvance(path) <= width) return path;
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  if (slash < 0) return path;
  const QString name = path.mid(slash);  // with its "/"
  const QString ellipsis(QChar(0x2026));
  const int left = width - metrics.horizontalAdvance(name);
  if (left <= metrics.horizontalAdvance(ellipsis)) return ellipsis + name;
  return metrics.elidedText(path.left(slash), Qt::ElideMiddle, left) + name;
}

void ShowTopItemsAsPaths(QTreeView* view) {
  if (view) view->setItemDelegate(new PathItemDelegate(view));
}

QString ShownPathText(const QTreeView* view, const QModelIndex& index) {
  QStyleOptionViewItem option;
  option.initFrom(view->viewport());
  option.font = view->font();
  option.fontMetrics = QFontMetrics(view->font());
  option.rect = view->visualRect(index);
  option.decorationSize = view->iconSize().isValid() ? view->iconSize() : QSize(16, 16);
  return ElidePathKeepingName(ShownName(index.data(Qt::DisplayRole).toString()), option.fontMetrics, TextWidth(option));
}

/*
 * Builds a dock pane whose widget is a frameless tree inside a holder that paints a one-pixel
 * frame around it; the tree starts with one root item and two children.
 */
#include "controls/QMFolderDockingView.h"

#include <QPainter>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Holds the tree one pixel inside and draws a shadow-coloured frame around it.
class FramedHolder : public QWidget {
 public:
  explicit FramedHolder(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Dark));
    // The rectangle is shrunk by one pixel so its right and bottom edges fall inside the widget.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
  }
};

}  // namespace

CQMFolderDockingView::CQMFolderDockingView(QWidget* parent) : QDockWidget(parent) {
  auto* holder = new FramedHolder(this);
  auto* layout = new QVBoxLayout(holder);
  // The one-pixel margin leaves room for the frame line.
  layout->setContentsMargins(1, 1, 1, 1);
  m_wndTree = new QTreeWidget(holder);
  m_wndTree->setHeaderHidden(true);
  m_wndTree->setRootIsDecorated(true);
  m_wndTree->setFrameShape(QFrame::NoFrame);
  layout->addWidget(m_wndTree);
  auto* root = new QTreeWidgetItem(m_wndTree, {QStringLiteral("Root 1")});
  new QTreeWidgetItem(root, {QStringLiteral("Item 1")});
  new QTreeWidgetItem(root, {QStringLiteral("Item 2")});
  setWidget(holder);
}

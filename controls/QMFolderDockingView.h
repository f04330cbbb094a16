#pragma once
// A docking pane with a sample tree; the main frame keeps one but never shows it.

#include <QDockWidget>
#include <QIcon>
#include <QList>

class QTreeWidget;

class CQMFolderDockingView : public QDockWidget {
  Q_OBJECT

 public:
  explicit CQMFolderDockingView(QWidget* parent = nullptr);

  QTreeWidget* Tree() const { return m_wndTree; }

  QList<QIcon> m_Images;

 private:
  QTreeWidget* m_wndTree;
};

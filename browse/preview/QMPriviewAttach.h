#pragma once

#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>
#include <functional>

#include "platform/Window.h"

class CQMMessageInfo;
class AttachmentSource;
class QAbstractButton;
class QMenu;

// Commands of the attachment list's context menu.
constexpr int ID_ATTACHMENT_OPEN = 32853;
constexpr int ID_ATTACHMENT_SAVE = 32854;
constexpr int ID_ATTACHMENT_SELECT_ALL = 32855;

// The attachment grid: icon, name, type and size of each named attachment of the user's own (an
// appointment's hidden changed occurrences are none). Opening and saving fetch the message again
// through the attachment source and pair each row with its attachment by the attachment's place
// in the message's attachment table, checked against the name it shows.
class CQMPriviewAttach : public QTableView, public MessageTarget {
  Q_OBJECT

public:
  // Item data role of the name cell: the attachment's index in the message's attachment table.
  static constexpr int kIndexRole = Qt::UserRole + 1;

  explicit CQMPriviewAttach(QWidget* parent = nullptr);
  ~CQMPriviewAttach() override;

  void SetAttachmentSource(AttachmentSource* source) { m_pSource = source; }
  void SetButtons(QAbstractButton* open, QAbstractButton* save, QAbstractButton* selectAll);
  // Replaces the popup of the context menu (returns the chosen command, 0 when dismissed).
  void SetMenuRunner(std::function<int(QMenu&)> runner) { m_menuRunner = std::move(runner); }

  void Fill(const CQMMessageInfo* record);
  void UpdateButtons();
  void OpenSelectedAttachment();
  void SaveSelectedAttachments();
  void SelectAllRows();
  void EnableMenuItems(QMenu& popup);
  void OnContextCommand(int command);
  // Saves the attachment of that index into the private attachment folder and opens it.
  void OpenAttachment(const QString& name, int index);

  int GetRowCount() const { return m_rows.rowCount(); }
  int GetSelectedCount() const;
  const QStandardItemModel& Rows() const { return m_rows; }

  LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
  QList<int> SelectedSourceRows() const;
  void ShowContextMenu();

  AttachmentSource* m_pSource = nullptr;
  QAbstractButton* m_pOpen = nullptr;
  QAbstractButton* m_pSave = nullptr;
  QAbstractButton* m_pSelectAll = nullptr;
  std::function<int(QMenu&)> m_menuRunner;
  QStandardItemModel m_rows;
  QSortFilterProxyModel m_sorted;
};

#include "browse/preview/QMPriviewAttach.h"

#include <QAbstractButton>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "browse/preview/AttachmentFiles.h"
#include "browse/preview/AttachmentSource.h"
#include "engine/records/PstMessages.h"
#include "engine/records/QMRecords.h"
#include "platform/Folders.h"
#include "platform/Shell.h"
#include "platform/UiHooks.h"
#include "sources/DlgEngineWait.h"
#include "util/FileHelpers.h"
#include "util/ShownNameDelegate.h"
#include "util/TextHelpers.h"

namespace {

struct Column {
  const char* header;
  int width;
};
constexpr Column kColumns[] = {{"", 30}, {"Name", 200}, {"Type", 80}, {"Size", 120}};
constexpr int kNameColumn = 1;

// Gives the record's engine data back and destroys it, whatever path leaves the scope.
struct FetchedMessage {
  AttachmentSource* source;
  std::unique_ptr<CQMMessageInfo> record;
  ~FetchedMessage() {
    if (record) source->ReleaseMessage(record.get());
  }
};

QString StripTrailingSlashes(QString path) {
  while (path.size() > 1 && path.endsWith(u'/')) path.chop(1);
  return path;
}

}  // namespace

CQMPriviewAttach::CQMPriviewAttach(QWidget* parent) : QTableView(parent) {
  setObjectName(QStringLiteral("AttachmentGrid"));
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  verticalHeader()->hide();
  m_rows.setColumnCount(int(std::size(kColumns)));
  for (int i = 0; i < int(std::size(kColumns)); ++i)
    m_rows.setHeaderData(i, Qt::Horizontal, QString::fromLatin1(kColumns[i].header));
  m_sorted.setSourceModel(&m_rows);
  m_sorted.setSortRole(Qt::UserRole);
  setModel(&m_sorted);
  ShowCellsAsNames(this);
  for (int i = 0; i < int(std::size(kColumns)); ++i) setColumnWidth(i, kColumns[i].width);
  horizontalHeader()->setSectionsMovable(true);
  horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  setSortingEnabled(true);
  // Keyboard selection changes keep the buttons in step as well.
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { UpdateButtons(); });
  RegisterWindow();
}

CQMPriviewAttach::~CQMPriviewAttach() { UnregisterWindow(); }

void CQMPriviewAttach::SetButtons(QAbstractButton* open, QAbstractButton* save, QAbstractButton* selectAll) {
  m_pOpen = open;
  m_pSave = save;
  m_pSelectAll = selectAll;
  UpdateButtons();
}

void CQMPriviewAttach::Fill(const CQMMessageInfo* record) {
  UpdateButtons();
  m_rows.removeRows(0, m_rows.rowCount());
  const CQMAttachmentList* list = record ? record->GetAttachments() : nullptr;
  if (list) {
    for (int i = 0; i < list->GetCount(); ++i) {
      const CQMAttachmentInfo* attachment = list->GetAt(i);
      if (!attachment || !IsListedAttachment(*record, *attachment)) continue;
      const QString name = AttachmentRowName(attachment);
      const std::uint32_t size = attachment->GetSize();
      auto* icon = new QStandardItem(GetFileIcon(name), QString());
      icon->setData(i, Qt::UserRole);
      auto* nameCell = new QStandardItem(name);
      nameCell->setData(name.toLower(), Qt::UserRole);
      nameCell->setData(i, kIndexRole);
      auto* type = new QStandardItem(AttachmentTypeText(name));
      type->setData(AttachmentTypeText(name).toLower(), Qt::UserRole);
      // The size property is a signed 32-bit value.
      auto* sizeCell = new QStandardItem(QString::number(std::int32_t(size)));
      sizeCell->setData(qlonglong(std::int32_t(size)), Qt::UserRole);
      m_rows.appendRow({icon, nameCell, type, sizeCell});
    }
  }
  UpdateButtons();
}

int CQMPriviewAttach::GetSelectedCount() const { return int(selectionModel()->selectedRows().size()); }

QList<int> CQMPriviewAttach::SelectedSourceRows() const {
  QList<int> rows;
  for (const QModelIndex& index : selectionModel()->selectedRows()) rows.append(m_sorted.mapToSource(index).row());
  std::sort(rows.begin(), rows.end());
  return rows;
}

void CQMPriviewAttach::UpdateButtons() {
  const int selected = GetSelectedCount();
  if (m_pOpen) m_pOpen->setEnabled(selected > 0);
  if (m_pSave) m_pSave->setEnabled(selected > 0);
  if (m_pSelectAll) m_pSelectAll->setEnabled(selected != GetRowCount());
}

void CQMPriviewAttach::SelectAllRows() {
  selectAll();
  viewport()->update();
  UpdateButtons();
}

void CQMPriviewAttach::OpenSelectedAttachment() {
  // The first selected row as the grid shows it.
  int viewRow = -1;
  for (const QModelIndex& index : selectionModel()->selectedRows())
    if (viewRow < 0 || index.row() < viewRow) viewRow = index.row();
  if (viewRow < 0) return;
  const QModelIndex nameIndex = m_sorted.mapToSource(m_sorted.index(viewRow, kNameColumn));
  const QStandardItem* nameCell = m_rows.itemFromIndex(nameIndex);
  if (!nameCell) return;
  OpenAttachment(nameCell->text(), nameCell->data(kIndexRole).toInt());
}

void CQMPriviewAttach::OpenAttachment(const QString& name, int index) {
  if (!m_pSource) return;
  FetchedMessage fetched{m_pSource, m_pSource->FetchSelectedMessage()};
  if (!fetched.record) return;
  QString temp = m_pSource->TempFolder();
  if (temp.isEmpty()) temp = PrivateTempFolder();
  // Each open gets a folder of its own: the desktop's opener returns at once and its program may
  // read the file later, so earlier opens stay. The run's temporary folder goes with the run.
  const QString folder = StripTrailingSlashes(temp) + QStringLiteral("/Attachment/") + NewGuidString();
  EnsureFolderExists(folder);
  CQMAttachmentInfo* attachment = PairAttachmentWithRow(*fetched.record, index, name);
  if (!attachment) return;
  QString file = m_pSource->SaveAttachment(folder, attachment);
  if (file.isEmpty() || !QFileInfo(file).isFile()) {
    KitMessageBox(QStringLiteral("The attachment \"%1\" could not be saved.").arg(name), MB_OK | MB_ICONERROR);
    return;
  }
  if (m_pSource->LastSaveIncomplete()) {
    QString marked = IncompleteFileName(QFileInfo(file).fileName());
    const QString renamed = GetUniqueFilePathFor(QFileInfo(file).absolutePath(), marked);
    if (!renamed.isEmpty() && ::rename(QFile::encodeName(file).constData(), QFile::encodeName(renamed).constData()) == 0)
      file = renamed;
    if (KitMessageBox(QStringLiteral("The attachment \"%1\" could not be read completely; only the part that "
                                     "could be read was saved.\n\nOpen it anyway?")
                          .arg(name),
                      MB_YESNO | MB_ICONWARNING) != IDYES)
      return;
  }
  ClearExecuteBits(file);
  if (IsRunnableAttachment(file, name) &&
      KitMessageBox(QStringLiteral("The attachment \"%1\" can run programs on this computer. "
                                   "Open it only if you trust its sender.\n\nOpen it anyway?")
                        .arg(name),
                    MB_YESNO | MB_ICONWARNING) != IDYES)
    return;
  QString error;
  if (ShellOpen(file, &error)) return;
  // No program took the file: let the user choose one. The file goes to it as one argument,
  // never through a shell.
  const QStringList programs = AskOpenFiles(QStringLiteral("Open With"), QString(), false);
  if (programs.isEmpty()) return;
  if (QProcess::startDetached(programs.first(), {file})) return;
  KitMessageBox(error.isEmpty() ? QStringLiteral("The attachment could not be opened.") : error,
                MB_OK | MB_ICONERROR);
}

void CQMPriviewAttach::SaveSelectedAttachments() {
  const QString chosen = AskFolder(QStringLiteral("Please select the target folder"), QString());
  if (chosen.isEmpty()) return;
  const QString target = StripTrailingSlashes(chosen);
  const QList<int> rows = SelectedSourceRows();
  if (!m_pSource || rows.isEmpty()) return;
  FetchedMessage fetched{m_pSource, m_pSource->FetchSelectedMessage()};
  if (!fetched.record) return;

  // Each row is paired with its attachment here, on the window thread; the data is read and
  // written by the worker of the wait dialog, a file at a time, so that the window stays free
  // and Stop ends the work after the file in hand.
  struct RowToSave {
    int row;
    QString name;
    CQMAttachmentInfo* attachment;
  };
  std::vector<RowToSave> toSave;
  toSave.reserve(std::size_t(rows.size()));
  for (int row : rows) {
    const QStandardItem* nameCell = m_rows.item(row, kNameColumn);
    const QString name = nameCell ? nameCell->text() : QString();
    toSave.push_back({row, name,
                      nameCell ? PairAttachmentWithRow(*fetched.record, nameCell->data(kIndexRole).toInt(), name) : nullptr});
  }

  // The engine writes each attachment into a hidden folder in the target itself; the file is made
  // durable there once and then moved to the row's unique name (the same file system, so nothing
  // is copied), without execute bits.
  QDir().mkpath(target);
  QTemporaryDir staging(target + QStringLiteral("/.attachment-save-XXXXXX"));
  int saved = 0;
  int incomplete = 0;
  int failed = 0;
  EngineWaitSteps steps;
  steps.total = int(toSave.size());
  AttachmentSource* source = m_pSource;
  RunEngineWait(target, [&] {
    for (const RowToSave& item : toSave) {
      if (steps.stopRequested) break;
      QString name = item.name;
      QString file;
      if (item.attachment && staging.isValid()) file = source->SaveAttachment(staging.path(), item.attachment);
      const bool partial = !file.isEmpty() && source->LastSaveIncomplete();
      if (partial) name = IncompleteFileName(name);
      const bool staged = !file.isEmpty() && ClearExecuteBits(file) && SyncFileData(file);
      const qsizetype dot = name.lastIndexOf(u'.');
      QString stem = dot > 0 ? name.left(dot) : name;
      QString extension = dot > 0 ? name.mid(dot + 1) : QString();
      if (staged && !MoveToUniqueFilePath(file, target, stem, extension).isEmpty())
        ++(partial ? incomplete : saved);
      else
        ++failed;
      // A file that did not reach its name goes at once: nothing piles up in the hidden folder.
      if (!file.isEmpty() && QFileInfo::exists(file)) QFile::remove(file);
      ++steps.done;
    }
    // The names the files took are made durable with the folder, before they are counted.
    if (!SyncFolder(target)) {
      failed += saved + incomplete;
      saved = incomplete = 0;
    }
  }, &steps);
  // Released before the report so that nothing of the message waits on the question.
  m_pSource->ReleaseMessage(fetched.record.get());
  fetched.record.reset();
  const int notSaved = int(toSave.size()) - steps.done.load();
  QString report = QStringLiteral("%1 attachment(s) saved to \"%2\"").arg(saved).arg(target);
  if (incomplete > 0) report += QStringLiteral(", %1 could not be saved completely").arg(incomplete);
  if (failed > 0) report += QStringLiteral(", %1 could not be saved").arg(failed);
  if (notSaved > 0) report += QStringLiteral("; stopped before the other %1").arg(notSaved);
  KitMessageBox(report + u'.',
                MB_OK | (failed + incomplete + notSaved == 0 ? MB_ICONINFORMATION : MB_ICONWARNING));
}

void CQMPriviewAttach::EnableMenuItems(QMenu& popup) {
  const QList<QAction*> items = popup.actions();
  const int selected = GetSelectedCount();
  if (items.size() > 0) items[0]->setEnabled(selected > 0);
  if (items.size() > 1) items[1]->setEnabled(selected > 0);
  if (items.size() > 2) items[2]->setEnabled(selected != GetRowCount());
}

void CQMPriviewAttach::OnContextCommand(int command) {
  switch (command) {
    case ID_ATTACHMENT_OPEN: OpenSelectedAttachment(); break;
    case ID_ATTACHMENT_SAVE: SaveSelectedAttachments(); break;
    case ID_ATTACHMENT_SELECT_ALL: SelectAllRows(); break;
    default: break;
  }
}

void CQMPriviewAttach::ShowContextMenu() {
  QMenu popup(QStringLiteral("Attachment List"), this);
  popup.addAction(QStringLiteral("Open"))->setData(ID_ATTACHMENT_OPEN);
  popup.addAction(QStringLiteral("Save"))->setData(ID_ATTACHMENT_SAVE);
  popup.addAction(QStringLiteral("Select All"))->setData(ID_ATTACHMENT_SELECT_ALL);
  EnableMenuItems(popup);
  int command = 0;
  if (m_menuRunner) {
    command = m_menuRunner(popup);
  } else if (QAction* chosen = popup.exec(QCursor::pos())) {
    command = chosen->data().toInt();
  }
  OnContextCommand(command);
}

LRESULT CQMPriviewAttach::OnMessage(UINT msg, WPARAM, LPARAM) {
  if (msg == WM_LIST_CONTEXT_MENU) ShowContextMenu();
  return 0;
}

void CQMPriviewAttach::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) PostMessage(GetSafeHwnd(), WM_LIST_CONTEXT_MENU, 0, 0);
  if (event->button() == Qt::LeftButton) UpdateButtons();
  QTableView::mouseReleaseEvent(event);
}

void CQMPriviewAttach::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) OpenSelectedAttachment();
  QTableView::mouseDoubleClickEvent(event);
}

/*
 * Copies the list or search rows into a PST chosen in the dialog, either an existing file or a new
 * one made under a chosen folder. CheckTarget reads and checks the widgets. PrepareRun then reads
 * each row's target folder from the tree into m_lstTargetPaths and opens the session's target PST.
 * RunRows needs both of those steps to have run. It opens or creates each row's target folder,
 * builds a mail item with BuildMailItem, and copies it unless its marker is already held there.
 * Copies are committed in batches, and those whose commit failed are checked against markers read
 * back from the closed file to count what was lost.
 */
#include "output/DlgListItemExportInPST.h"

#include "browse/QMFolderView.h"
#include "engine/MailLibrary.h"
#include "engine/PSTEngineLibrary.h"
#include "engine/records/PropertyTags.h"
#include "engine/records/QMRecords.h"
#include "mailstore/PstTargetSession.h"
#include "output/DlgExportInPST.h"
#include "platform/UiHooks.h"
#include "util/FileHelpers.h"
#include "util/FileIdentity.h"
#include "util/ItemKey.h"
#include "util/TextHelpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>

#include <algorithm>

namespace {

// Copied items between two commits of the target.
constexpr int kCommitBatch = 100;
// Property id read alongside PropId::Subject to form the legacy item identity in BuildMailItem.
constexpr std::uint32_t kSubjectPrefix = 0x003D;
constexpr int IDC_EXISTING_PST = 1043;
constexpr int IDC_BROWSE_PST = 1044;
constexpr int IDC_PST_NAME = 1086;
constexpr int IDC_PASSWORD = 1087;
constexpr int IDC_EXISTING_MODE = 1098;
constexpr int IDC_NEW_MODE = 1099;
constexpr int IDC_EXISTING_GROUP = 1133;
constexpr int IDC_NEW_GROUP = 1135;
constexpr int IDC_SET_PASSWORD = 1146;
constexpr int IDC_UNICODE = 1230;
// Separates the levels of the paths GetFolderPath gives; openFolder appends one more to both path
// and class path, and the error text shows it as a backslash.
const QString kFolderTag = QStringLiteral("<<QvFolderTag>>");
}  // namespace

// One CPstTargetSession lives as long as the dialog and is closed and reopened by each PrepareRun.
CDlgListItemExportInPST::CDlgListItemExportInPST(bool fromSearch, QWidget* parent)
    : CListSaveDialog(parent, QStringLiteral("List Item Export in PST"), 200),
      m_bFromSearch(fromSearch),
      m_session(std::make_unique<CPstTargetSession>()) {
  CreateFrameControls(150);
  // The frame's target and hierarchy controls give way to the PST choices; its folder edit and
  // browse button become those of a new PST.
  for (QGroupBox* group : findChildren<QGroupBox*>()) group->hide();
  // These frame options do not apply to a PST export; EnableControls also keeps them disabled.
  for (QWidget* w : QList<QWidget*>{m_chkFolderName, m_chkMessageDate, m_wndDateFormat, m_wndDateSample})
    w->hide();

  m_grpExisting = Place(new QGroupBox, IDC_EXISTING_GROUP, 7, 7, 286, 40);
  // Lowered below its siblings so the box does not sit over the controls placed inside its area.
  m_grpExisting->lower();
  m_rdExisting = Place(new QRadioButton(QStringLiteral("Export in Existing PST")), IDC_EXISTING_MODE, 14, 4, 120, 10);
  auto* fileLabel = Place(new QLabel(QStringLiteral("Select File")), 1134, 14, 17, 100, 8);
  m_edExisting = Place(new QLineEdit, IDC_EXISTING_PST, 14, 27, 216, 14);
  // The existing PST path is set only through OnBrowsePst.
  m_edExisting->setReadOnly(true);
  m_btnBrowsePst = Place(new QPushButton(QStringLiteral("Browse...")), IDC_BROWSE_PST, 236, 27, 50, 14);

  m_grpNew = Place(new QGroupBox, IDC_NEW_GROUP, 7, 54, 286, 88);
  m_grpNew->lower();
  m_rdNew = Place(new QRadioButton(QStringLiteral("Export and Create New  PST Files")), IDC_NEW_MODE, 14, 51, 140, 10);
  auto* folderLabel = Place(new QLabel(QStringLiteral("Select Folder")), 1136, 14, 64, 100, 8);
  // The frame's own target edit and browse button are moved into the new PST group and serve as
  // its folder choice.
  Place(m_wndTarget, 1066, 14, 74, 216, 14);
  Place(m_btnBrowse, 1065, 236, 74, 50, 14);
  auto* nameLabel = Place(new QLabel(QStringLiteral("PST File Name")), 1042, 14, 94, 60, 8);
  m_edName = Place(new QLineEdit, IDC_PST_NAME, 80, 92, 150, 14);
  m_chkUnicode = Place(new QCheckBox(QStringLiteral("Create Unicode PST")), IDC_UNICODE, 14, 110, 100, 10);
  m_chkPassword = Place(new QCheckBox(QStringLiteral("Set PST file password")), IDC_SET_PASSWORD, 14, 125, 100, 10);
  m_edPassword = Place(new QLineEdit, IDC_PASSWORD, 120, 123, 110, 14);
  m_edPassword->setEchoMode(QLineEdit::Password);

  // The two lists are what SetMode enables and disables; the password edit is in neither because
  // it also depends on the password box.
  m_lstExistingControls = {m_grpExisting, fileLabel, m_edExisting, m_btnBrowsePst};
  m_lstNewControls = {m_grpNew, folderLabel, m_wndTarget, nameLabel, m_edName, m_chkUnicode, m_btnBrowse, m_chkPassword};

  // clicked fires only on user action, so setChecked calls elsewhere do not re-enter SetMode.
  connect(m_rdExisting, &QRadioButton::clicked, this, [this] { SetMode(false); });
  connect(m_rdNew, &QRadioButton::clicked, this, [this] { SetMode(true); });
  connect(m_chkPassword, &QCheckBox::clicked, this, [this] { OnSetPasswordClick(); });
  connect(m_btnBrowsePst, &QPushButton::clicked, this, [this] { OnBrowsePst(); });
}

CDlgListItemExportInPST::~CDlgListItemExportInPST() = default;

// Strips only a "pst" extension, in any letter case, after a dot that is not the first character:
// "Box.PST" gives "Box", ".pst" and "Box.txt" come back unchanged.
QString CDlgListItemExportInPST::PstNameWithoutExtension(const QString& name) {
  const int dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot >= 1 && name.mid(dot + 1).toLower() == QLatin1String("pst")) return name.left(dot);
  return name;
}

// "Box.Pst": the stem "Box" is shorter than the name, so the text after its dot, "Pst", is
// returned. "Box" or "Box.txt" keep their full length, so "pst" is returned.
QString CDlgListItemExportInPST::PstExtensionAsTyped(const QString& name) {
  const QString stem = PstNameWithoutExtension(name);
  return stem.size() < name.size() ? name.mid(stem.size() + 1) : QStringLiteral("pst");
}

void CDlgListItemExportInPST::OnInitDialog() {
  // The store name is also the base of the default new file name and is passed to the session when
  // the PST is opened.
  m_strStoreName = m_bFromSearch ? QStringLiteral("Tarvox_Search_Item") : QStringLiteral("Tarvox_List_Item");
  m_strNewPstName = m_strStoreName + QStringLiteral("_Export.PST");
  m_edName->setText(m_strNewPstName);
  CListSaveDialog::OnInitDialog();
  // The boxes follow the member flags, so m_bUnicode's default of 1 shows checked.
  m_chkUnicode->setChecked(m_bUnicode != 0);
  m_chkPassword->setChecked(m_bSetPassword != 0);
  m_edPassword->setEnabled(m_bSetPassword != 0);
  // SetMode does not touch the radios, so the new-PST radio is checked separately to match.
  SetMode(true);
  m_rdNew->setChecked(true);
}

void CDlgListItemExportInPST::SetMode(bool newPst) {
  m_bNewPst = newPst ? 1 : 0;
  for (QWidget* w : m_lstExistingControls) w->setEnabled(!newPst);
  for (QWidget* w : m_lstNewControls) w->setEnabled(newPst);
  // The password edit is usable only for a new PST with "Set PST file password" on.
  m_edPassword->setEnabled(newPst && m_bSetPassword);
}

void CDlgListItemExportInPST::OnSetPasswordClick() {
  // The flag is flipped and the box set from it, so box and flag end equal as long as they started
  // equal.
  m_bSetPassword = m_bSetPassword ? 0 : 1;
  m_chkPassword->setChecked(m_bSetPassword != 0);
  m_edPassword->setEnabled(m_bSetPassword != 0);
}

void CDlgListItemExportInPST::OnBrowsePst() {
  const QStringList files = AskOpenFiles(QString(), QStringLiteral("PST Files (*.pst)|*.pst;*.PST||"), false);
  // A cancelled or empty choice leaves the existing path unchanged.
  if (files.isEmpty() || files.front().isEmpty()) return;
  m_strExistingPst = files.front();
  m_edExisting->setText(m_strExistingPst);
}

void CDlgListItemExportInPST::EnableControls(bool running) {
  CListSaveDialog::EnableControls(running);
  // These stay disabled whether or not a run is going.
  for (QWidget* w : QList<QWidget*>{m_chkFolderName, m_chkMessageDate, m_wndDateFormat}) w->setEnabled(false);
  m_rdExisting->setEnabled(!running);
  m_rdNew->setEnabled(!running);
  if (running) {
    // During a run every PST choice is locked; afterwards SetMode restores the state of the
    // current mode.
    for (QWidget* w : m_lstExistingControls + m_lstNewControls) w->setEnabled(false);
    m_edPassword->setEnabled(false);
  } else {
    SetMode(m_bNewPst != 0);
  }
}

// Copies the widget values into the members, then checks them for the current mode. The first
// problem is shown in a message box and false is returned.
bool CDlgListItemExportInPST::CheckTarget() {
  m_strTarget = m_wndTarget->text();
  m_strNewPstName = m_edName->text();
  m_strExistingPst = m_edExisting->text();
  m_strPassword = m_edPassword->text();
  m_bUnicode = m_chkUnicode->isChecked() ? 1 : 0;
  auto refuse = [](const QString& text) {
    KitMessageBox(text, MB_OK);
    return false;
  };
  if (m_bNewPst) {
    if (m_strTarget.isEmpty()) return refuse(QStringLiteral("Please select the folder path to save file."));
    if (m_strNewPstName.isEmpty()) return refuse(QStringLiteral("Please enter the PST file name"));
    if (m_bSetPassword && m_strPassword.isEmpty())
      return refuse(QStringLiteral("Please enter the password to protect the PST file."));
    // MakeChosenFolder gives an empty string on failure, with the reason in problem.
    if (QString problem; MakeChosenFolder(m_strTarget, &problem).isEmpty()) return refuse(problem);
    // The name typed is the user's path below the chosen folder (or a full path): used as it
    // stands, its folders made as the chosen folder is.
    const QString chosen = QDir(m_strTarget).filePath(m_strNewPstName);
    const qsizetype slash = chosen.lastIndexOf(QLatin1Char('/'));
    m_strNewPstFile = chosen.mid(slash + 1);
    // A name ending in a slash leaves nothing after the last slash and is refused.
    if (m_strNewPstFile.isEmpty())
      return refuse(QStringLiteral("The PST file name \"%1\" names a folder. Please type the name of the PST file after it.")
                        .arg(m_strNewPstName));
    // A slash at index 0, as in "/Box.pst", puts the file in the root folder.
    m_strNewPstFolder = slash <= 0 ? QStringLiteral("/") : chosen.left(slash);
    // The folder is replaced by what MakeChosenFolder returns, and an empty result refuses.
    if (QString problem; (m_strNewPstFolder = MakeChosenFolder(m_strNewPstFolder, &problem)).isEmpty())
      return refuse(problem);
  } else if (m_strExistingPst.isEmpty()) {
    return refuse(QStringLiteral("Please select the PST file"));
  } else {
    // The tree's root file is checked too, so a target equal to the source is caught even when
    // rows carry no PST path.
    const QString treeSource = m_pFolderTree && m_hTreeItem ? m_pFolderTree->GetRootPath(m_hTreeItem) : QString();
    // The rows share a few source files: each is compared with the target once.
    QSet<QString> sources{treeSource};
    for (const ST_SAVE_ROW& row : m_lstRows) sources.insert(row.m_strPstPath);
    // Drops the empty entry that an absent tree root or a row without a path would add.
    sources.remove(QString());
    if (std::any_of(sources.cbegin(), sources.cend(), [&](const QString& source) { return IsSameFile(source, m_strExistingPst); }))
      return refuse(QStringLiteral("The items cannot be exported into \"%1\": it is the PST file they come from. Please choose another PST file.")
                        .arg(m_strExistingPst));
    // A non-empty text from the tree is its reason for refusing the file as a target.
    if (const QString open = m_pFolderTree ? m_pFolderTree->OpenTargetRefusal(m_strExistingPst) : QString(); !open.isEmpty())
      return refuse(open);
  }
  return true;
}

bool CDlgListItemExportInPST::PrepareRun(QString* problem) {
  if (!m_pEngine || !m_pMail) {
    *problem = QStringLiteral("The items cannot be exported: the PST engine or the mail session is not available.");
    return false;
  }
  // Whatever a previous run left open is closed before a new session is opened.
  m_session->ClosePst();
  m_session->CloseAll();
  // The folder tree is read here, on its own thread; the worker gets the paths.
  m_lstTargetPaths.clear();
  for (const ST_SAVE_ROW& row : m_lstRows) {
    // Search rows each carry their own folder handle; list rows all use the tree's current item.
    const HTREEITEM folder = m_bFromSearch ? reinterpret_cast<HTREEITEM>(row.m_hFolder) : m_hTreeItem;
    QString classes;
    const QString path = m_pFolderTree && folder ? m_pFolderTree->GetFolderPath(folder, classes) : QString();
    // One entry is added per row, even an empty one, so entry i always belongs to row i;
    // openFolder fails on an empty path.
    m_lstTargetPaths.emplace_back(path, classes);
  }
  QString error;
  if (!m_session->OpenSession(error, GetSafeHwnd())) {
    *problem = error.isEmpty() ? QStringLiteral("The PST session could not be opened.") : error;
    return false;
  }
  bool opened = false;
  if (m_bNewPst) {
    // The name as typed, its extension's letter case too; "pst" is added where none was typed.
    const QString name = PstNameWithoutExtension(m_strNewPstFile);
    const QString extension = PstExtensionAsTyped(m_strNewPstFile);
    const QString typedPath = QDir(m_strNewPstFolder).filePath(name + QLatin1Char('.') + extension);
    // An empty result means no usable path could be made, and errno is read for the reason.
    m_strPstPath = GetUniqueChosenFilePath(m_strNewPstFolder, name, extension);
    if (m_strPstPath.isEmpty()) {
      *problem = QStringLiteral("The PST file \"%1\" cannot be made: %2.").arg(typedPath, FileErrorText(errno));
      m_session->CloseAll();
      return false;
    }
    // A taken name (a file, a link) is kept as it is: the PST gets the next free number, and the
    // outcome names it.
    if (m_strPstPath != typedPath)
      m_strTargetNote = QStringLiteral("The items were written into \"%1\", as \"%2\" is taken.")
                            .arg(QDir::toNativeSeparators(m_strPstPath), QFileInfo(typedPath).fileName());
    // The name is reserved by an empty file; the session makes the PST in its place.
    if (QFileInfo(m_strPstPath).size() == 0) QFile::remove(m_strPstPath);
    // A password goes along only while "Set PST file password" is checked.
    const QString password = m_bSetPassword ? m_strPassword : QString();
    opened = !m_strPstPath.isEmpty() && m_session->OpenTargetPst(m_strPstPath, m_strStoreName, error, password);
  } else {
    m_strPstPath = m_strExistingPst;
    QString password;
    // The password, if any is asked for, stays local to this call.
    opened = OpenExistingPstAskingPassword(*m_session, m_strPstPath, m_strStoreName, password, error);
  }
  if (!opened) {
    *problem = error.isEmpty() ? QStringLiteral("Failed to open  %1").arg(m_strPstPath) : error;
    m_session->CloseAll();
    return false;
  }
  return true;
}

// Selects the row's source PST and fetches the item's information. It computes both markers from
// its properties and writes each attachment out through the engine. It then builds the mail item
// from that information. The information is released on both the failure and the success path.
bool CDlgListItemExportInPST::BuildMailItem(const ST_SAVE_ROW& row, const QString& folderPath, DispatchDriver& item,
                                            QString* marker, QString* legacyMarker, QString* error) {
  // A row without a path uses whichever PST the engine already has selected.
  if (!row.m_strPstPath.isEmpty()) m_pEngine->SelectedPSTFile(row.m_strPstPath);
  CQMMessageInfo info;
  m_pEngine->GetPSTMessageInformation(row.m_item.m_nLocator3, row.m_item.m_nLocator1,
                                      static_cast<std::uint32_t>(row.m_item.m_nLocator2), &info, row.m_item.MarkerByte());
  if (!info.GetProperties()) {
    const QString reason = m_pEngine->GetPSTErrorMessage();
    *error = QStringLiteral("The item could not be read") + (reason.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + reason);
    // Released here too, since the early return skips the release below.
    m_pEngine->RelesePSTData(&info);
    return false;
  }
  {
    const CQMPropertyBag& props = *info.GetProperties();
    QString dateKey;
    const QString messageId = props.GetMessageIdOrDateKey(dateKey);
    const QString folder = NormaliseItemKey(folderPath);
    const QString earlier =
        LegacyPstItemIdentity(props, messageId, dateKey + props.GetString(PropId::Subject) + props.GetString(kSubjectPrefix));
    *marker = PstItemMarker(folder, m_Identities[folder].Next(props, messageId));
    *legacyMarker = LegacyPstItemMarker(row.m_strPstPath, folder, earlier);
  }
  m_pEngine->MapPSTNamedProperty(&info);
  // Each attachment is saved to a file and its path stored in m_strFile before the mail item is
  // built from this information.
  if (CQMAttachmentList* attachments = info.GetAttachments())
    for (int i = 0; i < attachments->GetCount(); ++i)
      if (CQMAttachmentInfo* attachment = attachments->GetAt(i))
        attachment->m_strFile = m_pEngine->SavePSTAttachment(QString(), attachment);
  QString mailError;
  // Only a return of exactly 1 counts as built.
  const bool built = m_pMail->CreateMailInPST(&item, &info, mailError, 0) == 1;
  m_pEngine->RelesePSTData(&info);
  if (!built)
    *error = QStringLiteral("The mail item could not be built") + (mailError.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + mailError);
  return built;
}

// Walks the rows in order and copies each into its target folder unless its marker is already
// there. Every row is counted as written, failed or already held. The result is empty when nothing
// was lost or failed, otherwise one message naming both counts.
QString CDlgListItemExportInPST::RunRows() {
  int processed = 0, failed = 0;
  m_Identities.clear();
  // Copied items (where each went, its marker) that no commit of the target covers yet, and
  // those of commits that failed: a failed commit may still have put some of them into the file,
  // and a later commit or the close the rest, so what the file holds of them is read back by
  // their markers once it is closed.
  using Copy = std::pair<CPstTargetSession::FolderPlace, QString>;
  std::vector<Copy> uncommitted, doubtful;
  QString lastError, lostReason;
  // A failed commit moves the pending copies into doubtful and keeps its error as the reason;
  // either way the pending list starts again.
  auto commitResult = [&](bool committed, const QString& error) {
    if (!committed) {
      doubtful.insert(doubtful.end(), uncommitted.begin(), uncommitted.end());
      lostReason = error;
    }
    uncommitted.clear();
  };
  auto fail = [&](const ST_SAVE_ROW& row, const QString& error) {
    ++failed;
    lastError = ItemNameInMessage(row.m_item.m_strSubject) + QStringLiteral(": ") + error;
  };
  // List rows share the tree's current folder: it is opened once. Search rows open their own
  // folder whenever it differs from the previous row's.
  QString openPath;
  CPstTargetSession::FolderPlace openPlace;
  bool folderOpen = false;
  QString folderError;
  // Reuses the open folder when the path is unchanged. Otherwise it drops the current folder and
  // gets or creates the new one, leaving folderError set whenever it is not open.
  auto openFolder = [&](size_t index) {
    // An index past the stored paths leaves the previous folder state as it was.
    if (index >= m_lstTargetPaths.size()) return;
    const auto& [path, classes] = m_lstTargetPaths[index];
    if (folderOpen && path == openPath) return;
    m_session->DropTargetFolder();
    openPath = path;
    openPlace = CPstTargetSession::FolderPlace{path + kFolderTag, classes + kFolderTag};
    folderError.clear();
    // An empty path fails without asking the session.
    folderOpen = !path.isEmpty() && m_session->GetOrCreateTargetFolder(openPlace.path, openPlace.classes, folderError);
    if (!folderOpen && folderError.isEmpty())
      folderError = QStringLiteral("Can't find \"%1\" Folder").arg(QString(path).replace(kFolderTag, QStringLiteral("\\")));
  };
  // The markers the open target folder holds: copies an earlier run made are not made again.
  ItemMarkerSet held;
  QString heldPath;
  // Markers are reread only when the open folder changes; a folder whose markers cannot be read
  // counts as holding none.
  const auto readHeld = [&] {
    if (!folderOpen || heldPath == openPath) return;
    heldPath = openPath;
    held = CTargetStoreEngine::ReadFolderMarkers(m_session->m_engine.m_targetFolder).value_or(ItemMarkerSet());
  };
  // For list rows a failure is shown once here, and every row then fails with the same error.
  if (!m_bFromSearch && !m_lstRows.empty()) {
    openFolder(0);
    if (!folderOpen) KitMessageBox(folderError, MB_OK);
  }
  for (const ST_SAVE_ROW& row : m_lstRows) {
    if (m_nRunState.WaitWhilePaused() != RUN_STATE_RUNNING) break;
    // processed is incremented once per row before any continue, so it always equals the row's
    // position.
    const size_t index = static_cast<size_t>(processed);
    if (m_bFromSearch) openFolder(index);
    ++processed;
    if (!folderOpen) {
      fail(row, folderError);
      PostRowCount(processed, kRowFailed);
      continue;
    }
    const int failedBefore = failed;
    readHeld();
    DispatchDriver item;
    QString error;
    QString marker, legacyMarker;
    const QString& folderPath = index < m_lstTargetPaths.size() ? m_lstTargetPaths[index].first : QString();
    if (BuildMailItem(row, folderPath, item, &marker, &legacyMarker, &error)) {
      // A row already held counts as written, not failed, and is not copied again.
      if (held.Contains(marker) || held.Contains(legacyMarker)) {
        // In the target already.
        CTargetStoreEngine::SafeReleaseDispatch(item);
        PostRowCount(processed);
        continue;
      }
      CTargetStoreEngine copier;
      SCODE failure = S_OK;
      // Search rows copy through the session's engine; list rows through a local copier into the
      // session's target folder.
      const bool copied =
          m_bFromSearch ? m_session->m_engine.CopyItemToTargetFolder(item, error, marker, &failure)
                        : copier.CopyItemToFolder(marker, item, m_session->m_engine.m_targetFolder, error, &failure);
      // The marker is added to the held set so later rows with the same marker in this run are
      // treated as already held.
      if (copied) held.Insert(marker);
      // When this gives text, it is shown in place of the raw error.
      const QString sized = CPstTargetSession::RoomFailureShown(error, failure);
      if (!copied) fail(row, error.isEmpty() ? QStringLiteral("The item could not be copied.") : sized.isEmpty() ? error : sized);
      CTargetStoreEngine::SafeReleaseDispatch(item);
      if (copied) uncommitted.emplace_back(openPlace, marker);
      // Commits after every 100 copies: 250 copies commit at 100 and 200, and the last 50 are left
      // to the close.
      if (copied && static_cast<int>(uncommitted.size()) >= kCommitBatch) {
        QString commitError;
        commitResult(m_session->CommitPst(commitError), commitError);
      }
    } else {
      fail(row, error);
    }
    PostRowCount(processed, failed > failedBefore ? kRowFailed : kRowWritten);
  }
  m_session->DropTargetFolder();
  QString closeError;
  // Closing acts as the last commit and covers the copies still pending.
  commitResult(m_session->ClosePst(&closeError), closeError);
  int lost = 0;
  if (!doubtful.empty()) {
    std::vector<CPstTargetSession::FolderPlace> places;
    for (const Copy& copy : doubtful) places.push_back(copy.first);
    // Reopens the closed file and reads the markers of only the folders where doubtful copies
    // went.
    const auto held = m_session->ReadMarkersBack(m_strPstPath, m_strStoreName, m_session->m_strPassword, places);
    for (const auto& [place, marker] : doubtful) {
      const auto it = held.find(place);
      // A copy counts as lost when its folder was not read back or lacks its marker.
      if (it == held.end() || !it->second.Contains(marker)) ++lost;
    }
  }
  m_session->CloseAll();
  QStringList problems;
  // lostReason is the error of the latest failed commit or close.
  if (lost > 0)
    problems << QStringLiteral("%1 of %2 items could not be written into \"%3\": %4").arg(lost).arg(processed).arg(m_strPstPath, lostReason);
  if (failed > 0)
    problems << QStringLiteral("%1 of %2 items could not be exported into \"%3\". The last failure: %4")
                    .arg(failed)
                    .arg(processed)
                    .arg(m_strPstPath, lastError);
  if (problems.isEmpty()) return QString();
  return QStringLiteral("Process completed with errors: ") + problems.join(QStringLiteral("; "));
}

#include "tests/companions/pstengine/EngineTestSupport.h"

#include "engine/records/PstMessages.h"
#include "engine/records/QMRecords.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace pstengine::test {

LRESULT MessageCollector::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_PST_ITEM) {
    if (wParam == PST_ITEM_LOADER_TICK) ++ticks;
    if (IsPstItem(wParam, lParam)) {
      const auto* header = reinterpret_cast<const CQMPropertyBag*>(lParam);
      items.push_back({header->m_nLocator1, header->m_nLocator2, header->m_nLocator3,
                       header->m_bMarked == 1, header->GetString(0x0037),
                       header->GetString(0x0C1A)});
    }
  } else if (msg == WM_PST_PROGRESS) {
    progress.push_back(wParam);
  }
  if (onMessage) onMessage(msg, wParam);
  return 0;
}

FolderTree::FolderTree() : tree(&widget), status(&label), progress(&bar) {}

HTREEITEM FolderTree::AddPst(const QString& path) { return tree.InsertItem(path, 0, 0); }

HTREEITEM FolderTree::FindChild(HTREEITEM parent, const QString& text) const {
  for (HTREEITEM c = tree.GetChildItem(parent); c; c = tree.GetNextSiblingItem(c))
    if (tree.GetItemText(c) == text) return c;
  return nullptr;
}

QMap<QString, HTREEITEM> FolderTree::FolderPaths(HTREEITEM pstItem) const {
  QMap<QString, HTREEITEM> paths;
  const HTREEITEM root = tree.GetChildItem(pstItem);
  if (!root) return paths;
  paths.insert(QString(), root);
  std::function<void(HTREEITEM, const QString&)> walk = [&](HTREEITEM item, const QString& prefix) {
    for (HTREEITEM c = tree.GetChildItem(item); c; c = tree.GetNextSiblingItem(c)) {
      const QString path = prefix.isEmpty() ? tree.GetItemText(c) : prefix + "/" + tree.GetItemText(c);
      paths.insert(path, c);
      walk(c, path);
    }
  };
  walk(root, QString());
  return paths;
}

namespace {

const QRegularExpression kItemDir(QStringLiteral("^([A-Za-z]+)(\\d{5})$"));

bool IsItemDir(const QString& name, int* index) {
  const auto m = kItemDir.match(name);
  if (!m.hasMatch() || m.captured(1) == "Folder" || m.captured(1) == "Attachment") return false;
  *index = m.captured(2).toInt() - 1;
  return true;
}

// -1 when the tool wrote no attachment folder (it leaves attachments of some item kinds out).
int AttachmentCount(const QString& itemDir) {
  if (!QFileInfo(itemDir + "/Attachments").isDir()) return -1;
  return int(QDir(itemDir + "/Attachments").entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
}

void ReadFolder(const QString& dir, const QString& path, ReferenceExport* out) {
  QMap<int, int>& items = out->folders[path];
  for (const QFileInfo& e : QDir(dir).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    int index = 0;
    if (IsItemDir(e.fileName(), &index))
      items.insert(index, AttachmentCount(e.filePath()));
    else
      ReadFolder(e.filePath(), path.isEmpty() ? e.fileName() : path + "/" + e.fileName(), out);
  }
}

void ReadItems(const QString& dir, QMap<int, int>* out) {
  for (const QFileInfo& e : QDir(dir).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    int index = 0;
    if (IsItemDir(e.fileName(), &index)) out->insert(index, AttachmentCount(e.filePath()));
  }
}

}  // namespace

ReferenceExport RunReferenceExport(const QString& pstPath, const QString& mode) {
  ReferenceExport result;
  QTemporaryDir dir(pelinor::test::SandboxDir() + "/pffexport-XXXXXX");
  const QString target = dir.path() + "/out";
  QProcess tool;
  tool.start("pffexport", {"-q", "-m", mode, "-t", target, pstPath});
  if (!tool.waitForFinished(300000) || tool.exitStatus() != QProcess::NormalExit) return result;
  result.ran = true;
  if (tool.exitCode() != 0) return result;
  result.opened = true;
  if (QFileInfo(target + ".export").isDir()) ReadFolder(target + ".export", QString(), &result);
  ReadItems(target + ".recovered", &result.recovered);
  for (const QFileInfo& e : QDir(target + ".recovered").entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    int index = 0;
    if (!IsItemDir(e.fileName(), &index)) continue;
    QFile headers(e.filePath() + "/OutlookHeaders.txt");
    if (!headers.open(QIODevice::ReadOnly)) continue;
    for (const QString& line : QString::fromUtf8(headers.readAll()).split('\n'))
      if (line.startsWith("Subject:")) result.recoveredSubjects << line.mid(8).trimmed();
  }
  ReadItems(target + ".orphans", &result.orphans);
  return result;
}

QStringList AllSampleFiles() {
  QStringList files;
  QStringList dirs;
  if (!pelinor::test::FixturesDir().isEmpty()) dirs << pelinor::test::FixturesDir() + "/pst";
  const QString extra = qEnvironmentVariable("PELINOR_EXTRA_PST_DIR");
  if (!extra.isEmpty()) dirs << extra;
  for (const QString& d : dirs) {
    QDirIterator it(d, {"*.pst", "*.ost", "*.nst", "*.PST", "*.OST", "*.NST"}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) files << it.next();
  }
  files.sort();
  return files;
}

CPSTEngineLibrary& Engine() {
  static CPSTEngineLibrary* engine = new CPSTEngineLibrary;
  return *engine;
}

std::vector<MessageCollector::Item> ListFolder(HTREEITEM folder, MessageCollector* progress) {
  MessageCollector items;
  Engine().SetPSTParentGUI(items.GetSafeHwnd(), progress ? progress->GetSafeHwnd() : HWND());
  Engine().GetAllPSTItemFromFolder(folder);
  return items.items;
}

QString MakeDamagedCopy(const QString& source, const QString& name, qint64 truncateTo,
                        const std::vector<std::pair<qint64, qint64>>& zeroRanges) {
  QFile in(source);
  if (!in.open(QIODevice::ReadOnly)) return {};
  QByteArray data = in.readAll();
  if (truncateTo >= 0 && truncateTo < data.size()) data.truncate(truncateTo);
  for (const auto& [offset, length] : zeroRanges)
    for (qint64 i = offset; i < offset + length && i < data.size(); ++i) data[i] = 0;
  const QString dir = pelinor::test::SandboxDir() + "/damaged";
  QDir().mkpath(dir);
  const QString path = dir + "/" + name;
  QFile out(path);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
  if (out.write(data) != data.size() || !out.flush()) return {};
  return path;
}

Reading ReadThroughEngine(const QString& path, BYTE advanced) {
  Reading r;
  FolderTree tree;
  const HTREEITEM pstItem = tree.AddPst(path);
  r.opened = Engine().OpenPSTFile(path, QString(), advanced) == 1;
  if (!r.opened) return r;
  Engine().FillAllPstFolderInTree(&tree.tree, pstItem, &tree.status, &tree.progress);
  r.fillNote = Engine().GetPSTErrorMessage();
  const QMap<QString, HTREEITEM> folders = tree.FolderPaths(pstItem);
  r.folders = folders.keys();
  for (auto it = folders.begin(); it != folders.end(); ++it) {
    const auto items = ListFolder(it.value());
    const QString error = Engine().GetPSTErrorMessage();
    if (!error.isEmpty()) r.errors[it.key()] = error;
    for (const auto& item : items) {
      CQMMessageInfo info;
      Engine().GetPSTMessageInformation(item.locator3, item.locator1, item.locator2, &info, item.marked ? 1 : 0);
      if (info.GetProperties()) {
        ++r.openedPerFolder[it.key()];
        ++r.openedItems;
        if (!info.GetProperties()->m_lstLost.isEmpty())
          r.lost << info.GetProperties()->GetString(0x0037) + ": " + DescribeLostValues(info.GetProperties()->m_lstLost);
      }
      Engine().RelesePSTData(&info);
    }
  }
  Engine().ClosePSTFile(path);
  return r;
}


}  // namespace pstengine::test

// The engine against libpff's own export tool, over every sample file.
#include "tests/companions/pstengine/EngineTestSupport.h"

#include "engine/records/PstMessages.h"
#include "engine/records/QMRecords.h"
#include "tests/companions/pstformat/PstReadBack.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QSet>
#include <optional>
#include <set>

using namespace pstengine::test;

namespace {

// The export tool names folders after the file's names, with these characters replaced.
QString ExportName(QString path) {
  for (QChar c : QStringLiteral("\\:*?\"<>|~")) path.replace(c, '_');
  return path;
}

// What the item itself holds, fetched as the preview fetches it.
struct OwnValues {
  int attachments = -1;  // -1 when the item cannot be fetched
  QString subject;
  QString sender;  // the sender's name, else the name it was sent in
};

OwnValues OwnValuesOf(const MessageCollector::Item& item) {
  CQMMessageInfo info;
  Engine().GetPSTMessageInformation(item.locator3, item.locator1, item.locator2, &info,
                                    item.marked ? 1 : 0);
  OwnValues own;
  own.attachments = info.GetAttachments() ? info.GetAttachments()->GetCount() : -1;
  if (const CQMPropertyBag* props = info.GetProperties()) {
    own.subject = props->GetString(0x0037);
    own.sender = props->GetString(props->FindProperty(0x0C1A) ? 0x0C1A : 0x0042);
  }
  Engine().RelesePSTData(&info);
  return own;
}

// The folder the tool exports as the top of the user's folders (Outlook's IPM subtree), by the
// names Outlook gives it; empty where the file has none of them.
QString TopOfUserFolders(const ReferenceExport& reference) {
  for (const char* name : {"Top of Personal Folders", "Top of Outlook data file", "Top of Information Store",
                           "Début du fichier de données Outlook", "Root - Mailbox/IPM_SUBTREE"})
    if (reference.folders.contains(QString::fromUtf8(name))) return QString::fromUtf8(name);
  return QString();
}

// The folders of a file as libpff reads them, by path ("a/b", names as the file gives them), each
// with whether Outlook hides it: PR_ATTR_HIDDEN set on it or on a folder above it. Empty where
// libpff cannot read the file.
void ReadFolderFlags(const pelinor::pst::readback::Folder& folder, const QString& path, bool hiddenAbove,
                     QMap<QString, bool>* out) {
  for (const pelinor::pst::readback::Folder& sub : folder.subfolders) {
    const QString subPath = path.isEmpty() ? sub.name : path + '/' + sub.name;
    const auto flag = sub.props.find(0x10F4);
    const bool hidden = hiddenAbove || (flag != sub.props.end() && !flag->second.isEmpty() && flag->second.at(0) != 0);
    out->insert(subPath, hidden);
    ReadFolderFlags(sub, subPath, hidden, out);
  }
}
QMap<QString, bool> HiddenFlags(const QString& file) {
  QMap<QString, bool> flags;
  const pelinor::pst::readback::Store store = pelinor::pst::readback::Read(file, false);
  if (store.ok) ReadFolderFlags(store.root, QString(), false, &flags);
  return flags;
}

}  // namespace

// Outlook hides folders whose PR_ATTR_HIDDEN is set (a store's settings, other applications'
// data: an Outlook.com OST has Yammer's, Skype's and its contact caches'): the tree shows none of
// them, on every sample. A store's top is shown with the store's name; an offline store, which
// has none, with its file's name, never as the top folder's name inside the file ("IPM_SUBTREE").
TEST(PstEngineConformance, HiddenFoldersAreNotShownAndTheStoreShowsItsName) {
  PELINOR_REQUIRE_FIXTURES();
  int hiddenInAll = 0;
  for (const QString& file : AllSampleFiles()) {
    SCOPED_TRACE(file.toStdString());
    const QMap<QString, bool> flags = HiddenFlags(file);
    if (flags.isEmpty()) continue;  // libpff cannot read it
    FolderTree tree;
    const HTREEITEM pstItem = tree.AddPst(file);
    ASSERT_EQ(Engine().OpenPSTFile(file, QString(), 0), 1) << Engine().GetPSTErrorMessage().toStdString();
    Engine().FillAllPstFolderInTree(&tree.tree, pstItem, &tree.status, &tree.progress);
    QStringList shown = tree.FolderPaths(pstItem).keys();
    shown.removeAll(QString());
    const QString storeText = tree.tree.GetItemText(tree.tree.GetChildItem(pstItem));
    Engine().ClosePSTFile(file);

    // The shown folders sit below one folder of the file (the top of the user's folders).
    QString top;
    int best = -1;
    const QStringList candidates = QStringList(flags.keys()) << QString();
    for (const QString& candidate : candidates) {
      int found = 0;
      for (const QString& path : shown) found += flags.contains(candidate.isEmpty() ? path : candidate + '/' + path) ? 1 : 0;
      if (found > best) {
        best = found;
        top = candidate;
      }
    }
    for (const QString& path : shown) {
      const QString inFile = top.isEmpty() ? path : top + '/' + path;
      EXPECT_FALSE(flags.value(inFile, false)) << "a hidden folder is shown: " << inFile.toStdString();
    }
    for (auto it = flags.begin(); it != flags.end(); ++it)
      if (it.value() && (top.isEmpty() || it.key().startsWith(top + '/'))) ++hiddenInAll;

    EXPECT_NE(storeText.toStdString(), "IPM_SUBTREE");
    if (file.endsWith(QStringLiteral(".ost")) && QFileInfo(file).fileName().startsWith(QStringLiteral("pstextractor"))) {
      EXPECT_EQ(storeText.toStdString(), QFileInfo(file).completeBaseName().toStdString());
    }
  }
  // The Outlook.com OST alone hides 16 folders below its top (and 2 more outside it).
  EXPECT_GE(hiddenInAll, 16);
}

TEST(PstEngineConformance, FoldersItemsAndAttachmentsMatchTheReferenceExport) {
  PELINOR_REQUIRE_FIXTURES();
  const QStringList files = AllSampleFiles();
  ASSERT_FALSE(files.isEmpty());
  int comparedInAll = 0;
  for (const QString& file : files) {
    SCOPED_TRACE(file.toStdString());
    const ReferenceExport reference = RunReferenceExport(file, "items");
    ASSERT_TRUE(reference.ran) << "pffexport did not run";
    FolderTree tree;
    const HTREEITEM pstItem = tree.AddPst(file);
    const BYTE opened = Engine().OpenPSTFile(file, QString(), 0);
    if (!reference.opened) {
      // What libpff cannot open we may still salvage; otherwise the refusal says why.
      if (opened) {
        Engine().FillAllPstFolderInTree(&tree.tree, pstItem, &tree.status, &tree.progress);
        EXPECT_NE(tree.tree.GetChildItem(pstItem), nullptr);
      } else {
        EXPECT_FALSE(Engine().GetPSTErrorMessage().isEmpty());
        EXPECT_TRUE(Engine().m_strSelectedPST.isEmpty());
      }
      Engine().ClosePSTFile(file);
      continue;
    }
    ASSERT_EQ(opened, 1) << Engine().GetPSTErrorMessage().toStdString();
    Engine().FillAllPstFolderInTree(&tree.tree, pstItem, &tree.status, &tree.progress);
    const QMap<QString, HTREEITEM> folders = tree.FolderPaths(pstItem);
    QMap<QString, HTREEITEM> byExportName;
    for (auto it = folders.begin(); it != folders.end(); ++it)
      byExportName.insert(ExportName(it.key()), it.value());

    // The tree shows the user's folders, below the store: the tool's folders below the top of
    // them, and none of the store's own folders beside it.
    // Mail kept in the top folder itself is shown in a folder of the top's name below the store.
    const QString top = TopOfUserFolders(reference);
    const bool topHoldsMail = !top.isEmpty() && !reference.folders.value(top).isEmpty();
    // Folders Outlook hides are neither shown nor listed anywhere.
    QSet<QString> hiddenFolders;
    const QMap<QString, bool> flags = HiddenFlags(file);
    for (auto it = flags.begin(); it != flags.end(); ++it)
      if (it.value()) hiddenFolders.insert(ExportName(it.key()));
    const auto shownPath = [&](const QString& path) -> std::optional<QString> {
      if (hiddenFolders.contains(path)) return std::nullopt;
      if (top.isEmpty()) return path;
      if (path == top) return topHoldsMail ? ExportName(top.section('/', -1)) : QString();
      if (path.startsWith(top + '/')) return path.mid(top.size() + 1);
      return std::nullopt;
    };
    QStringList expectedTopLevel, shownTopLevel;
    for (auto it = reference.folders.begin(); it != reference.folders.end(); ++it)
      if (const auto shown = shownPath(it.key()); shown && !shown->isEmpty() && !shown->contains('/'))
        expectedTopLevel << *shown;
    for (const QString& path : byExportName.keys())
      if (!path.isEmpty() && !path.contains('/')) shownTopLevel << path;
    expectedTopLevel.sort();
    shownTopLevel.sort();
    EXPECT_EQ(shownTopLevel.join(" | ").toStdString(), expectedTopLevel.join(" | ").toStdString());

    int compared = 0, hidden = 0, hiddenItems = 0;
    for (auto it = reference.folders.begin(); it != reference.folders.end(); ++it) {
      SCOPED_TRACE(it.key().toStdString());
      const auto shown = shownPath(it.key());
      if (!shown) {
        ++hidden;
        if (!hiddenFolders.contains(it.key())) hiddenItems += int(it.value().size());
        continue;
      }
      ASSERT_TRUE(byExportName.contains(*shown))
          << "folder missing in the engine's tree: "
          << QStringList(byExportName.keys()).join(" | ").toStdString()
          << Engine().GetPSTErrorMessage().toStdString();
      const auto items = ListFolder(byExportName.value(*shown));
      for (auto item = it.value().begin(); item != it.value().end(); ++item) {
        ASSERT_LT(item.key(), int(items.size()));
        EXPECT_FALSE(items[size_t(item.key())].marked);
        const MessageCollector::Item& listed = items[size_t(item.key())];
        const OwnValues own = OwnValuesOf(listed);
        EXPECT_GE(own.attachments, 0) << "item " << item.key() << " cannot be fetched";
        if (item.value() >= 0) {
          EXPECT_EQ(own.attachments, item.value()) << "item " << item.key();
        }
        // The list shows what the item holds (its row in the folder's table may not).
        EXPECT_EQ(listed.subject, own.subject) << "item " << item.key();
        if (!listed.sender.isEmpty() || !own.sender.isEmpty()) {
          EXPECT_EQ(listed.sender.toStdString(), own.sender.toStdString()) << "item " << item.key();
        }
        ++compared;
      }
    }
    // The tool exports every folder below the root; the engine shows no folder it does not.
    const int shownByTheTool = int(reference.folders.size()) - hidden;
    EXPECT_EQ(folders.size(),
              shownByTheTool + ((top.isEmpty() && !reference.folders.contains("")) || topHoldsMail ? 1 : 0));
    int exported = 0;
    for (auto it = reference.folders.begin(); it != reference.folders.end(); ++it)
      if (shownPath(it.key())) exported += int(it.value().size());
    EXPECT_EQ(compared, exported);
    comparedInAll += compared;
    Engine().ClosePSTFile(file);
    // Mail the store kept in a folder of its own is not lost: the advanced scan lists it.
    if (hiddenItems > 0) {
      FolderTree advanced;
      const HTREEITEM advancedPst = advanced.AddPst(file);
      ASSERT_EQ(Engine().OpenPSTFile(file, QString(), 1), 1);
      Engine().FillAllPstFolderInTree(&advanced.tree, advancedPst, &advanced.status, &advanced.progress);
      const HTREEITEM orphans = advanced.FindChild(advanced.tree.GetChildItem(advancedPst), "Orphan Items");
      ASSERT_NE(orphans, nullptr) << hiddenItems << " items of hidden folders";
      EXPECT_GE(int(ListFolder(orphans).size()), hiddenItems);
      Engine().ClosePSTFile(file);
    }
  }
  EXPECT_GT(comparedInAll, 0) << "no item was compared";
}

// libpff's recovery lists older copies of live items and parts of live items (exceptions of a
// recurring appointment) as recovered, and the same item more than once. We list each deleted
// message once and only real ones; what libpff recovers must still be there, as a recovered
// item or as the live item it copies.
TEST(PstEngineConformance, AdvancedScanListsTheRecoveredItemsAsMarked) {
  PELINOR_REQUIRE_FIXTURES();
  const QStringList files = AllSampleFiles();
  ASSERT_FALSE(files.isEmpty());
  int openedByTheTool = 0;
  int compared = 0;
  for (const QString& file : files) {
    SCOPED_TRACE(file.toStdString());
    const ReferenceExport reference = RunReferenceExport(file, "recovered");
    ASSERT_TRUE(reference.ran) << "pffexport did not run";
    openedByTheTool += reference.opened ? 1 : 0;
    if (!reference.opened) continue;
    FolderTree tree;
    const HTREEITEM pstItem = tree.AddPst(file);
    ASSERT_EQ(Engine().OpenPSTFile(file, QString(), 1), 1);
    MessageCollector progress;
    Engine().SetPSTParentGUI(HWND(), progress.GetSafeHwnd());
    Engine().FillAllPstFolderInTree(&tree.tree, pstItem, &tree.status, &tree.progress);
    EXPECT_EQ(progress.progress, (std::vector<WPARAM>{PST_PROGRESS_RECOVERY_BEGIN,
                                                      PST_PROGRESS_RECOVERY_END}));

    QSet<QString> shown;
    const QMap<QString, HTREEITEM> paths = tree.FolderPaths(pstItem);
    for (HTREEITEM folder : paths)
      for (const auto& item : ListFolder(folder)) shown.insert(item.subject);
    const HTREEITEM root = tree.tree.GetChildItem(pstItem);
    for (const QString& folderName : {QStringLiteral("Recovered Items"), QStringLiteral("Orphan Items")}) {
      SCOPED_TRACE(folderName.toStdString());
      const HTREEITEM folder = tree.FindChild(root, folderName);
      if (!folder) continue;
      const quintptr data = tree.tree.GetItemData(folder);
      EXPECT_NE(data, 0u);
      EXPECT_NE(data, 12u);
      EXPECT_NE(data, 13u);
      std::set<std::pair<uint64_t, uint64_t>> locators;
      for (const auto& item : ListFolder(folder)) {
        EXPECT_TRUE(item.marked);
        EXPECT_TRUE(locators.insert({item.locator1, item.locator3}).second) << "listed twice";
        EXPECT_GE(OwnValuesOf(item).attachments, 0);
        shown.insert(item.subject);
      }
    }
    for (const QString& subject : reference.recoveredSubjects) {
      if (subject.isEmpty()) continue;
      EXPECT_TRUE(shown.contains(subject)) << "recovered item not shown: " << subject.toStdString();
      ++compared;
    }
    Engine().ClosePSTFile(file);
  }
  EXPECT_GT(openedByTheTool, 0) << "the tool opened no sample file";
  EXPECT_GT(compared, 3) << "no recovered item was compared";
}

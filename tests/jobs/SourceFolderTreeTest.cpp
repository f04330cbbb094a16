// The source folder tree's folder mapping: the UTF-16 mapping file and the top-level renaming.

#include "jobs/SourceFolderTree.h"

#include "browse/QMFolderView.h"
#include "jobs/FolderMappingFile.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

const QString kTag = QStringLiteral("<<QvFolderTag>>");

void WriteMappingFile(const QString& text) {
  QFile file(CSourceFolderTree::FolderMappingFilePath());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write("\xFF\xFE");
  file.write(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

TEST(SourceFolderTreeTest, MapsOnlyTheTopElementOfAPath) {
  WriteMappingFile(QStringLiteral("   Inbox   <<Maping_To>>Received\r\n<<Maping_To>>Nothing\r\nno tag here\r\n"
                                  "Drafts<<Maping_To>>\r\nSent Items<<Maping_To>>Gesendete Elemente\r\n\r\n"
                                  "After<<Maping_To>>Blank line\r\n"));
  CSourceFolderTree tree;
  EXPECT_EQ(tree.MapFolderPath("Inbox"), "Inbox");  // nothing loaded yet
  tree.LoadFolderMapping();
  EXPECT_EQ(tree.m_lstMapSource.size(), 4);  // a blank line is skipped, as the options dialog does
  const struct {
    QString path, mapped;
  } cases[] = {
      {"INBOX" + kTag + "Sub", "Received" + kTag + "Sub"},
      {"Inbox", "Received"},
      {"Sent Items", "Gesendete Elemente"},
      {"Drafts", "Drafts"},  // an empty target maps nothing
      {"Other" + kTag + "Inbox", "Other" + kTag + "Inbox"},
      {"After", "Blank line"},
  };
  for (const auto& c : cases) EXPECT_EQ(tree.MapFolderPath(c.path), c.mapped) << c.path.toStdString();
  tree.ClearFolderMapping();
  EXPECT_EQ(tree.MapFolderPath("Inbox"), "Inbox");
}

// A folder whose recovered name holds a line end or the file's separator is mapped as one entry,
// and found again by it.
TEST(SourceFolderTreeTest, NamesWithLineEndsOrTheSeparatorStayOneEntry) {
  QString error;
  ASSERT_TRUE(WriteFolderMappingFile(CSourceFolderTree::FolderMappingFilePath(),
                                     {{"Pay\nroll", "Kept"},
                                      {"Evil\r\nInbox", "Taken"},
                                      {"Spam<<Maping_To>>Drafts", "Junk"},
                                      {"Odd<", "Lt<<Maping_To>>x"}},
                                     &error))
      << error.toStdString();
  CSourceFolderTree tree;
  tree.LoadFolderMapping();
  EXPECT_EQ(tree.m_lstMapSource.size(), 4);
  EXPECT_EQ(tree.MapFolderPath("Spam<<Maping_To>>Drafts"), "Junk");
  EXPECT_EQ(tree.MapFolderPath("Spam"), "Spam");
  EXPECT_EQ(tree.MapFolderPath("Odd<"), "Lt<<Maping_To>>x");
  EXPECT_EQ(tree.MapFolderPath("Pay\nroll" + kTag + "Sub"), "Kept" + kTag + "Sub");
  EXPECT_EQ(tree.MapFolderPath("Evil\r\nInbox"), "Taken");
  EXPECT_EQ(tree.MapFolderPath("Inbox"), "Inbox");
  EXPECT_EQ(tree.MapFolderPath("Payroll"), "Kept");
}

// The copy keeps siblings in name order (case ignored), an equal name after those before it,
// whatever order the main tree gives them in.
TEST(SourceFolderTreeTest, CopiedSiblingsKeepNameOrder) {
  const QStringList given{"Folder 2", "folder 10", "Archive", "", "Zeta", "Folder 10", "beta", "Beta", "Folder 1", "alpha", "Folder 100"};
  CQMFoldersTree main;
  TreeControl& from = main.Control();
  const HTREEITEM mainRoot = from.InsertItem(QStringLiteral("store.pst"));
  for (const QString& name : given) from.InsertItem(name, 1, 1, mainRoot);
  CSourceFolderTree tree;
  tree.SetMainTree(&main);
  tree.CopyRoot(mainRoot);

  QStringList expected = given;
  std::stable_sort(expected.begin(), expected.end(),
                   [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
  TreeControl& copy = tree.Control();
  const HTREEITEM root = copy.GetRootItem();
  ASSERT_NE(root, nullptr);
  QStringList copied;
  std::vector<HTREEITEM> mainItems;
  for (HTREEITEM child = copy.GetChildItem(root); child; child = copy.GetNextSiblingItem(child)) {
    copied << copy.GetItemText(child);
    mainItems.push_back(reinterpret_cast<HTREEITEM>(copy.GetItemData(child)));
  }
  EXPECT_EQ(copied, expected);
  // Each copy still points at its own main-tree folder (equal names included).
  for (size_t i = 0; i < mainItems.size(); ++i) EXPECT_EQ(from.GetItemText(mainItems[i]), copied[qsizetype(i)]) << i;
}

}  // namespace

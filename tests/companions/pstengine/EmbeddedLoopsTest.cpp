// Embedded messages of a damaged file that name a message they lie within, nest deeper than the
// engine reads, or name the same messages over and over: each item opens after bounded work, and
// what was left out is said on the item, as its preview, its row and a save's row show it.
#include "tests/companions/pstengine/CraftedEmbeddings.h"
#include "tests/companions/pstengine/EngineTestSupport.h"

#include "engine/records/QMRecords.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace pstengine::test;

namespace {

struct Opened {
  QStringList lost;  // what the item's record says could not be recovered, one a line
  int embedded = 0;  // embedded messages the record gives, at every level
  int depth = 0;     // the deepest of them
};

Opened OpenItem(const QString& path) {
  Opened r;
  FolderTree tree;
  const HTREEITEM pstItem = tree.AddPst(path);
  if (Engine().OpenPSTFile(path, QString(), 0) != 1) return r;
  Engine().FillAllPstFolderInTree(&tree.tree, pstItem, &tree.status, &tree.progress);
  const auto items = ListFolder(tree.FolderPaths(pstItem).value("Inbox"));
  if (items.size() == 1) {
    CQMMessageInfo info;
    Engine().GetPSTMessageInformation(items[0].locator3, items[0].locator1, items[0].locator2, &info, 0);
    if (info.GetProperties()) {
      r.lost = DescribeLostValues(info.GetProperties()->m_lstLost).split('\n', Qt::SkipEmptyParts);
      r.embedded = OpenEmbeddedRecords(Engine(), info, &r.depth);
    }
    Engine().RelesePSTData(&info);
  }
  Engine().ClosePSTFile(path);
  return r;
}

EmbeddingPlan Chain(int levels) {
  EmbeddingPlan top{"Level 0", {}};
  EmbeddingPlan* at = &top;
  for (int i = 1; i <= levels; ++i) {
    at->embedded.push_back({QStringLiteral("Level %1").arg(i), {}});
    at = &at->embedded.back();
  }
  return top;
}

}  // namespace

TEST(EmbeddedLoops, EachItemIsReadInBoundedWorkAndSaysWhatWasLeftOut) {
  QTemporaryDir dir(pelinor::test::SandboxDir() + "/loops-XXXXXX");
  ASSERT_TRUE(dir.isValid());

  // Twelve messages in a ring, each embedding the next four times: no message lies within itself
  // for seven levels, and read whole the ring would be 12 * 4^6 messages.
  EmbeddingPlan ring{"Ring", {}};
  std::vector<Redirect> ringLinks;
  for (int i = 0; i < 12; ++i) {
    ring.embedded.push_back({QStringLiteral("Ring %1").arg(i), {}});
    for (int j = 0; j < 4; ++j) {
      ring.embedded.back().embedded.push_back({QStringLiteral("Next %1 of %2").arg(j).arg(i), {}});
      ringLinks.push_back({{i, j}, {(i + 1) % 12}});
    }
  }

  struct Case {
    const char* name;
    EmbeddingPlan plan;
    std::vector<Redirect> redirects;
    int embedded;  // what the record gives below the item
    int depth;
    QStringList lost;
  };
  const QString loop =
      "could not be recovered: the file names a message it lies within as its content (the file loops there).";
  const std::vector<Case> cases = {
      {"holds itself three times",
       {"Holds itself", {{"Copy 0", {}}, {"Copy 1", {}}, {"Copy 2", {}}}},
       {{{0}, {}}, {{1}, {}}, {{2}, {}}},
       0,
       0,
       {"The embedded message \"Copy 0.msg\" " + loop, "The embedded message \"Copy 1.msg\" " + loop,
        "The embedded message \"Copy 2.msg\" " + loop}},
      {"holds the message it lies within, two levels down",
       {"Outer", {{"Middle", {{"Inner", {}}}}}},
       {{{0, 0}, {}}},
       1,
       1,
       {"The embedded message \"Inner.msg\" " + loop}},
      {"a chain of twelve levels", Chain(12), {}, 7, 7,
       {"The embedded message \"Level 8.msg\" could not be recovered: it lies deeper than 7 levels of embedded messages."}},
      {"a ring of messages each embedding the next four times", ring, ringLinks, kMaxEmbeddedMessages, 7, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.filePath(QString::fromLatin1(c.name).replace(' ', '-') + ".pst");
    QString error;
    ASSERT_TRUE(WriteCraftedEmbeddings(path, c.plan, c.redirects, &error)) << error.toStdString();
    const Opened opened = OpenItem(path);
    EXPECT_EQ(opened.embedded, c.embedded);
    EXPECT_EQ(opened.depth, c.depth);
    const QStringList lost = !c.lost.isEmpty() ? c.lost : QStringList{QStringLiteral(
        "Embedded messages past the first %1 of the item could not be recovered.").arg(kMaxEmbeddedMessages)};
    for (const QString& line : lost) EXPECT_TRUE(opened.lost.contains(line)) << opened.lost.join('\n').toStdString();
    if (!c.lost.isEmpty()) EXPECT_EQ(opened.lost.size(), c.lost.size());
  }
}

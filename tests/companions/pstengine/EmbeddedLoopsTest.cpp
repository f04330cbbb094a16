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
  // for seven levels, and read whole the ring would be 12 * 4^6 messages. Each is read once; the
  // file names the others again as repeats.
  EmbeddingPlan ring{"Ring", {}};
  std::vector<Redirect> ringLinks;
  Ring(12, 4, &ring, &ringLinks);
  // Six levels of twenty attachments that all name the same message of the next level.
  EmbeddingPlan dag{"Levels", {}};
  std::vector<Redirect> dagLinks;
  RepeatedLevels(6, 20, &dag, &dagLinks);
  // Twenty-five copies of the message itself, then more embedded messages than an item's count:
  // the copies' names fill the lines a note shows, and the loops and the cut past the item's count
  // are each still told, with their counts.
  EmbeddingPlan copiesThenMany{"Copies then many", {}};
  std::vector<Redirect> copiesLinks;
  for (int i = 0; i < 25; ++i) {
    copiesThenMany.embedded.push_back({QStringLiteral("Copy %1").arg(i), {}});
    copiesLinks.push_back({{i}, {}});
  }
  for (int i = 0; i < kMaxEmbeddedMessages + 5; ++i) copiesThenMany.embedded.push_back({QStringLiteral("Inner %1").arg(i), {}});

  struct Case {
    const char* name;
    EmbeddingPlan plan;
    std::vector<Redirect> redirects;
    int embedded;  // what the record gives below the item
    int depth;
    QStringList lost;  // the note's lines, all of them where exact
    bool exact;
  };
  const QString loop =
      "could not be recovered: the file names a message it lies within as its content (the file loops there).";
  const QString repeat = "could not be recovered: the file repeats as its content a message read already in this item.";
  const QString repeats = " embedded messages in all could not be recovered as the file repeats as their content a "
                          "message read already in this item.";
  QStringList copies;
  for (int i = 0; i < 20; ++i) copies << QStringLiteral("The embedded message \"Copy %1.msg\" ").arg(i) + loop;
  const std::vector<Case> cases = {
      {"holds itself three times",
       {"Holds itself", {{"Copy 0", {}}, {"Copy 1", {}}, {"Copy 2", {}}}},
       {{{0}, {}}, {{1}, {}}, {{2}, {}}},
       0,
       0,
       {"The embedded message \"Copy 0.msg\" " + loop, "The embedded message \"Copy 1.msg\" " + loop,
        "The embedded message \"Copy 2.msg\" " + loop},
       true},
      {"holds the message it lies within, two levels down",
       {"Outer", {{"Middle", {{"Inner", {}}}}}},
       {{{0, 0}, {}}},
       1,
       1,
       {"The embedded message \"Inner.msg\" " + loop},
       true},
      {"a chain of twelve levels", Chain(12), {}, 7, 7,
       {"The embedded message \"Level 8.msg\" could not be recovered: it lies deeper than 7 levels of embedded messages."},
       true},
      {"a ring of messages each embedding the next four times", ring, ringLinks, 12, 7,
       {"The embedded message \"Next 3 of 5.msg\" " + repeat}, false},
      {"levels of twenty attachments naming one message", dag, dagLinks, 6, 6,
       {"The embedded message \"Level 6 copy 19.msg\" " + repeat, "The embedded message \"Level 5 copy 1.msg\" " + repeat},
       false},
      {"twenty-five copies of itself, then more than an item's count", copiesThenMany, copiesLinks, kMaxEmbeddedMessages, 1,
       copies + QStringList{"25 embedded messages in all could not be recovered as the file names a message they lie "
                            "within as their content (the file loops there).",
                            QStringLiteral("Embedded messages past the first %1 of the item could not be recovered "
                                           "(5 in all).").arg(kMaxEmbeddedMessages)},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.filePath(QString::fromLatin1(c.name).replace(' ', '-') + ".pst");
    QString error;
    ASSERT_TRUE(WriteCraftedEmbeddings(path, c.plan, c.redirects, &error)) << error.toStdString();
    const Opened opened = OpenItem(path);
    EXPECT_EQ(opened.embedded, c.embedded);
    EXPECT_EQ(opened.depth, c.depth);
    if (c.exact) {
      EXPECT_EQ(opened.lost, c.lost);
      continue;
    }
    for (const QString& line : c.lost) EXPECT_TRUE(opened.lost.contains(line)) << opened.lost.join('\n').toStdString();
    // More repeats than a note names: their count is told.
    EXPECT_EQ(opened.lost.filter(repeats).size(), 1) << opened.lost.join('\n').toStdString();
  }
}

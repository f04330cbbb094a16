// The job framework's parts on their own: the writer pool, the HTML report, the process log,
// the skip switch, and the refusals of the source folder and filter pages.

#include "TestJobs.h"
#include "browse/QMFolderView.h"
#include "jobs/DlgAddvanceFilterAndMapping.h"
#include "jobs/ItemWriterPool.h"
#include "jobs/JobReport.h"
#include "jobs/ProcessLog.h"
#include "jobs/SourceFilterPage.h"
#include "jobs/SourceFolderPage.h"
#include "platform/Folders.h"
#include "platform/UiHooks.h"
#include "tests/support/ScriptedUiHooks.h"
#include "tests/support/SmallFileSystem.h"
#include "tests/support/TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QTableWidget>
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using pelinor::test::TestUiHooks;

namespace {

// Returns the whole file, or an empty array if it can't be opened, so a missing file compares
// equal to an empty one.
QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

TEST(ItemWriterPool, ClampsItsSizeAndHandsOutOnlyFreeSlots) {
  const struct {
    int asked, active;
  } cases[] = {{0, 1}, {-4, 1}, {1, 1}, {30, 30}, {50, 50}, {51, 50}, {1000, 50}};
  for (const auto& c : cases) EXPECT_EQ(CItemWriterPool(c.asked).m_nActive, c.active) << c.asked;

  CItemWriterPool pool(2);
  // A slot is free while its m_FreeEvent is set; the test resets each taken slot's event to mark
  // it busy, so the next TakeFreeSlot(0) hands out the other slot.
  ST_ITEM_WRITER_SLOT* first = pool.TakeFreeSlot(0);
  ASSERT_EQ(first, pool.m_Slots[0].get());
  first->m_FreeEvent.Reset();
  ST_ITEM_WRITER_SLOT* second = pool.TakeFreeSlot(0);
  ASSERT_EQ(second, pool.m_Slots[1].get());
  second->m_FreeEvent.Reset();
  // With both active slots busy, a 20 ms wait returns null and WaitAllFree fails.
  EXPECT_EQ(pool.TakeFreeSlot(20), nullptr) << "every active slot is busy";
  EXPECT_FALSE(pool.WaitAllFree(20, true));
  // A leftover subject is put on the busy slot before freeing it, to see that taking it again
  // clears it.
  second->m_strSubject = QStringLiteral("left over");
  second->m_FreeEvent.Set();
  EXPECT_EQ(pool.TakeFreeSlot(0), second);
  EXPECT_TRUE(second->m_strSubject.isEmpty()) << "a taken slot is clean";
  first->m_FreeEvent.Set();
}

TEST(ItemWriterPool, DestructionWaitsForEveryWriter) {
  std::atomic<int> finished{0};
  Event release(true, false);
  std::thread releaser;
  {
    CItemWriterPool pool(50);
    for (int i = 0; i < 50; ++i) {
      ST_ITEM_WRITER_SLOT* slot = pool.TakeWriterSlot();
      slot->m_FreeEvent.Reset();
      pool.StartWriter(slot, [&, slot] {
        release.Wait();
        ++finished;
        slot->m_FreeEvent.Set();
      });
    }
    EXPECT_EQ(pool.TakeFreeSlot(10), nullptr);
    // The releaser starts just before the pool is destroyed and is joined afterwards, so the
    // destructor is the one waiting.
    releaser = std::thread([&] { release.Set(); });
  }
  EXPECT_EQ(finished.load(), 50);
  releaser.join();
}

TEST(ItemWriterPool, SlotsSharingAFewThreadsRunEveryItemOnceAndNoMoreAtOnce) {
  constexpr int kThreads = 3, kItems = 600;
  std::vector<std::atomic<int>> runs(kItems);
  std::atomic<int> running{0}, mostAtOnce{0};
  {
    // 600 items go through 50 slots that share 3 threads: each must run exactly once, and the most
    // running together must be at most 3 and above 1.
    CItemWriterPool pool(50, kThreads);
    for (int i = 0; i < kItems; ++i) {
      ST_ITEM_WRITER_SLOT* slot = pool.TakeWriterSlot();
      slot->m_FreeEvent.Reset();
      pool.StartWriter(slot, [&, i, slot] {
        const int now = ++running;
        // Atomic maximum: a failed compare_exchange_weak reloads most, and the loop retries while
        // the new count is still above it.
        for (int most = mostAtOnce; now > most && !mostAtOnce.compare_exchange_weak(most, now);) {
        }
        // Every seventh item (i = 0, 7, 14, ...) sleeps 300 µs instead of 10, so some writers run
        // long and others start beside them.
        std::this_thread::sleep_for(std::chrono::microseconds(i % 7 == 0 ? 300 : 10));
        ++runs[i];
        --running;
        slot->m_FreeEvent.Set();
      });
    }
    pool.WaitForAllWriters();
    // Taking slot 0 without waiting shows every writer has set its slot free again.
    EXPECT_EQ(pool.TakeFreeSlot(0), pool.m_Slots[0].get()) << "every slot is free again";
    pool.m_Slots[0]->m_FreeEvent.Set();
  }
  for (int i = 0; i < kItems; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
  EXPECT_LE(mostAtOnce.load(), kThreads);
  EXPECT_GT(mostAtOnce.load(), 1) << "the threads work side by side";
}

TEST(JobReport, WritesGroupsEscapesAndSkipsUnknownColumns) {
  GridControl grid;
  // Column 0 is never added to the report, so its title Hidden is not written, but as
  // m_nGroupTitleColumn it names each group: the h4 text is column 0 of the row after each group
  // row, A.pst and then B & C, even though the second group row is empty.
  grid.SetColumns({QStringLiteral("Hidden"), QStringLiteral("Folder"), QString(), QStringLiteral("Count")});
  const int group1 = grid.AddRow({QStringLiteral("g")});
  grid.SetRowData(group1, CJobReport::kGroupRowData);
  grid.AddRow({QStringLiteral("A.pst"), QStringLiteral("In<box>"), QString(), QStringLiteral("3")});
  const int group2 = grid.AddRow({});
  grid.SetRowData(group2, CJobReport::kGroupRowData);
  grid.AddRow({QStringLiteral("B & C"), QStringLiteral("Sent"), QStringLiteral("x"), QStringLiteral("12")});
  CJobReport report;
  // Column 9 lies past the four grid columns and is left out; the empty title of column 2 is
  // written as &#160;, as is its empty cell.
  for (int c : {1, 2, 3, 9}) report.AddColumn(c);
  report.AddHeaderLine(QStringLiteral("Source: a > b"));
  report.m_pGrid = &grid;
  report.m_strHeading = QStringLiteral("Heading");
  report.m_nGroupTitleColumn = 0;
  // Each line ends with the three characters CR LF CR.
  const QString eol = QStringLiteral("\r\n\r");
  const QString header = QStringLiteral("<table border=\"1\">") + eol + "<tr>" + eol +
                         "<th><strong>Folder</strong></th>" + eol + "<th><strong>&#160;</strong></th>" + eol +
                         "<th><strong>Count</strong></th>" + eol + "</tr>" + eol;
  const auto start = [&](const QString& title) {
    return QStringLiteral("<!DOCTYPE html>") + eol + "<html>" + eol + "<head>" + eol + "<meta charset=\"utf-8\"/>" +
           eol + "<title>" + title + "</title>" + eol + "</head>" + eol + "<body>" + eol;
  };
  const QString expected =
      start("Heading") + "<h2 align=\"center\">Heading</h2>" + eol + "<h3>Source: a &gt; b</h3>" + eol +
      "<h4>A.pst</h4>" + eol + header + "<tr>" + eol + "<td style = \"padding-left:10px\">In&lt;box&gt;</td>" + eol +
      "<td align=\"center\">&#160;</td>" + eol + "<td align=\"center\">3</td>" + eol + "</tr>" + eol + "</table>" +
      eol + "<h4>B &amp; C</h4>" + eol + header + "<tr>" + eol + "<td style = \"padding-left:10px\">Sent</td>" + eol +
      "<td align=\"center\">x</td>" + eol + "<td align=\"center\">12</td>" + eol + "</tr>" + eol + "</table>" + eol +
      "</body>" + eol + "</html>";
  // The built page is the UTF-8 byte order mark followed by the text in UTF-8; the first report
  // column is padded on the left and the others are centred, and <, > and & are escaped
  // everywhere.
  EXPECT_EQ(report.BuildHtml(), QByteArray("\xEF\xBB\xBF") + expected.toUtf8());

  // With no rows and no header lines, only the page head and the h2 are written, with no table.
  GridControl empty;
  empty.SetColumns({QStringLiteral("A")});
  report.m_pGrid = &empty;
  report.m_lstHeaderLines.clear();
  // Tab and newline each become one space, & becomes &amp; and \x01 is dropped, which leaves a
  // trailing space after &amp;.
  report.m_strHeading = QStringLiteral("Tab\there, line\nend & \x01");
  // Shown as the windows show a name: on one line, the other controls dropped.
  const QString heading = QStringLiteral("Tab here, line end &amp; ");
  EXPECT_EQ(report.BuildHtml(),
            QByteArray("\xEF\xBB\xBF") +
                (start(heading) + "<h2 align=\"center\">" + heading + "</h2>" + eol + "</body>" + eol + "</html>").toUtf8());
}

TEST(JobReport, SaveChoosesTheHtmlExtensionAndAsksBeforeReplacing) {
  GridControl grid;
  grid.SetColumns({QStringLiteral("A"), QStringLiteral("B")});
  grid.AddRow({QStringLiteral("1"), QStringLiteral("2")});
  const QString dir = pelinor::test::SandboxDir() + QStringLiteral("/reports");
  QDir().mkpath(dir);
  const struct {
    QString chosen, written;
  } cases[] = {
      {dir + "/plain", dir + "/plain.html"},
      {dir + "/upper.HTML", dir + "/upper.HTML"},
      {dir + "/short.htm", dir + "/short.htm"},
  };
  // Each case queues the path, a Yes to the question that follows and a successful shell open, and
  // expects the file under the written name to be both created and opened.
  for (const auto& c : cases) {
    TestUiHooks().Reset();
    TestUiHooks().QueueSaveFile(c.chosen);
    TestUiHooks().QueueMessageBoxAnswer(IDYES);
    TestUiHooks().QueueShellOpen(true);
    CJobReport report;
    report.AddColumn(1);
    report.SaveAsHtml(&grid, QStringLiteral("H"), 0);
    EXPECT_TRUE(QFile::exists(c.written)) << c.written.toStdString();
    EXPECT_EQ(TestUiHooks().ShellOpened(), QStringList{c.written});
  }
  // "plain.html" exists now: choosing "plain" again asks first; No keeps the old file.
  QFile::remove(dir + "/plain.html");
  // The old file is written by hand as old, so the No answer can be seen to leave it untouched.
  QFile old(dir + "/plain.html");
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  old.write("old");
  old.close();
  TestUiHooks().Reset();
  TestUiHooks().QueueSaveFile(dir + "/plain");
  TestUiHooks().QueueMessageBoxAnswer(IDNO);
  CJobReport().SaveAsHtml(&grid, QString(), 0);
  EXPECT_EQ(ReadAll(dir + "/plain.html"), QByteArray("old"));
  ASSERT_EQ(TestUiHooks().MessageTexts().size(), 1);
  EXPECT_TRUE(TestUiHooks().MessageTexts()[0].contains(QStringLiteral("already exists")));
  // Cancelled: nothing happens.
  TestUiHooks().Reset();
  TestUiHooks().QueueSaveFile(QString());
  CJobReport().SaveAsHtml(&grid, QString(), 0);
  EXPECT_TRUE(TestUiHooks().MessageTexts().isEmpty());
}

// A report that does not fit on the disk is said so, with the reason in words, and the report saved
// there before is left as it was (it was once replaced by a file cut short, "saved successfully").
TEST(JobReport, AReportOnAFullDiskKeepsTheEarlierReport) {
  // A 512 KiB file system (512 * 1024 bytes) is mounted for the test, which is skipped where none
  // can be mounted.
  pelinor::test::SmallFileSystem disk(512 * 1024);
  if (!disk.IsMounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  GridControl grid;
  grid.SetColumns({QStringLiteral("A"), QStringLiteral("B")});
  grid.AddRow({QStringLiteral("1"), QStringLiteral("2")});
  const QString path = disk.Path() + QStringLiteral("/report.html");
  CJobReport report;
  report.AddColumn(0);
  report.AddColumn(1);
  report.m_pGrid = &grid;
  report.m_strPath = path;
  QString error;
  // The first report fits and its bytes are kept as the good copy; FillLeaving is then asked to
  // leave only 8192 bytes free.
  ASSERT_TRUE(report.WriteHtml(&error)) << error.toStdString();
  const QByteArray good = ReadAll(path);
  ASSERT_TRUE(disk.FillLeaving(8192));

  // More than the room left: a report a write buffer holds whole until the commit, and a longer one
  // that meets the full disk on the way.
  for (const int rows : {120, 2000}) {
    SCOPED_TRACE(rows);
    while (grid.GetRowCount() < rows) grid.AddRow({QStringLiteral("folder %1").arg(grid.GetRowCount()), QStringLiteral("1")});
    EXPECT_FALSE(report.WriteHtml(&error));
    EXPECT_EQ(error, QStringLiteral("the disk is full"));
    EXPECT_EQ(ReadAll(path), good);
  }

  TestUiHooks().Reset();
  TestUiHooks().QueueSaveFile(path);
  // Through SaveAsHtml the same failure gives exactly one message, naming the path and the reason.
  CJobReport().SaveAsHtml(&grid, QStringLiteral("H"), 0);
  ASSERT_EQ(TestUiHooks().MessageTexts().size(), 1);
  EXPECT_EQ(TestUiHooks().MessageTexts()[0],
            QStringLiteral("The report could not be saved in \"%1\": the disk is full").arg(path));
  EXPECT_EQ(ReadAll(path), good);
  // Only the filler and the report remain, hidden files included, so the failed writes left no
  // other file behind.
  EXPECT_EQ(QDir(disk.Path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"filler", "report.html"}));
}

TEST(ProcessLog, HoldsOnlyItsHeaderAndNeverReplacesAnotherLog) {
  CProcessLog first;
  CProcessLog second;
  // Two logs made one after the other get different paths; each name is ProcessLog_at_ followed by
  // six digit groups, one of them four digits long, an optional _N suffix and .txt.
  EXPECT_NE(first.m_strLogPath, second.m_strLogPath);
  EXPECT_EQ(first.m_strLogFolder, UserDataFolder() + QStringLiteral("/ProcessLog"));
  EXPECT_TRUE(QFileInfo(first.m_strLogPath).fileName().contains(QRegularExpression(
      QStringLiteral("^ProcessLog_at_\\d\\d_\\d\\d_\\d{4}_\\d\\d_\\d\\d_\\d\\d(_\\d+)?\\.txt$"))));
  for (const CProcessLog* log : {&first, &second}) {
    const QString text = QStringLiteral("\n\r\n\rLog File Path:\t") + log->m_strLogPath + QStringLiteral("\n\r\n\r");
    // Each log holds only its header, the path line wrapped in LF CR LF CR on both sides, stored
    // as UTF-16 code units in host byte order, two bytes per character.
    EXPECT_EQ(ReadAll(log->m_strLogPath), QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2));
  }
}

TEST(ProcessLog, SkipIncrementalSwitchIsThePresenceOfItsFile) {
  const QString path = UserDataFolder() + QStringLiteral("/SkipIncremental.txt");
  // Both a file and a directory are removed first so the switch starts off; then a file and later
  // a directory each turn it on.
  QFile::remove(path);
  QDir().rmdir(path);
  EXPECT_FALSE(IsSkipIncrementalSet());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  EXPECT_TRUE(IsSkipIncrementalSet());
  QFile::remove(path);
  QDir().mkpath(path);
  EXPECT_TRUE(IsSkipIncrementalSet());
  QDir().rmdir(path);
}

namespace {

// A main tree of one PST: store top (data 12), Inbox with a sub-folder, Sent Items.
struct MainTree {
  MainTree() {
    TreeControl& c = tree.Control();
    root = c.InsertItem(QStringLiteral("/data/one.pst"), 0, 0);
    top = c.InsertItem(QStringLiteral("Top of Personal Folders"), 3, 3, root);
    c.SetItemData(top, 12);
    inbox = c.InsertItem(QStringLiteral("Inbox"), 3, 3, top);
    c.SetItemData(inbox, 0x1001);
    sub = c.InsertItem(QStringLiteral("2019"), 3, 3, inbox);
    c.SetItemData(sub, 0x1002);
    sent = c.InsertItem(QStringLiteral("Sent Items"), 3, 3, top);
    c.SetItemData(sent, 0x1003);
  }
  CQMFoldersTree tree;
  HTREEITEM root, top, inbox, sub, sent;
};

// Depth-first search by text below parent, parent itself excluded: each child is tested, then its
// whole subtree, before its next sibling; returns null when nothing matches.
HTREEITEM Find(TreeControl& c, HTREEITEM parent, const QString& text) {
  for (HTREEITEM child = c.GetChildItem(parent); child; child = c.GetNextSiblingItem(child)) {
    if (c.GetItemText(child) == text) return child;
    if (HTREEITEM found = Find(c, child, text)) return found;
  }
  return nullptr;
}

}  // namespace

TEST(SourceFolderPage, RefusesNextWithoutAFolder) {
  MainTree main;
  main.tree.Control().SelectItem(main.root);
  jobtest::RecordingSheet sheet;
  CSourceFolderPage page(nullptr, &main.tree, &sheet);
  PumpPendingMessages();
  TreeControl& c = page.Tree()->Control();
  const HTREEITEM root = c.GetChildItem(TVI_ROOT);
  ASSERT_TRUE(root);
  // The page builds its own copy of the main tree; with the root current and checked, Next is
  // accepted.
  EXPECT_TRUE(c.GetCheck(root)) << "the main tree's current item is checked";
  EXPECT_TRUE(page.OnWizardNext());
  // Next leaves Back and Next enabled, and a single checked PST does not set
  // m_bSeveralPSTsChecked.
  EXPECT_EQ(sheet.buttons, PSWIZB_BACK | PSWIZB_NEXT);
  EXPECT_FALSE(page.m_bSeveralPSTsChecked);

  page.OnCheckSubFolders();  // propagation off
  EXPECT_FALSE(page.CheckSubFoldersBox()->isChecked());
  // With propagation off each check stands alone: everything below the root is cleared, then only
  // the store top is checked, which Next refuses with the store-top wording, then only the root,
  // refused with the plain wording.
  page.Tree()->SetCheckBelow(root, false);
  c.SetCheck(root, false);
  c.SetCheck(Find(c, root, QStringLiteral("Top of Personal Folders")), true);
  TestUiHooks().Reset();
  EXPECT_FALSE(page.OnWizardNext());
  c.SetCheck(Find(c, root, QStringLiteral("Top of Personal Folders")), false);
  c.SetCheck(root, true);
  EXPECT_FALSE(page.OnWizardNext());
  EXPECT_EQ(TestUiHooks().MessageTexts(),
            (QStringList{QStringLiteral("Please select at least one folder from folder list. \"Top of Personal Folders\" is "
                                        "the store itself, not a folder: check the folders in it."),
                         QStringLiteral("Please select at least one folder from folder list.")}));
  // A folder two levels below the store top, under Inbox, is enough for Next.
  c.SetCheck(Find(c, root, QStringLiteral("2019")), true);
  EXPECT_TRUE(page.OnWizardNext());
}

namespace {

// Records each mapping call in order, with the recipients setting load was given.
class RecordingMapping : public CEmailMappingHost {
 public:
  void ClearEmailMapping() override { calls << QStringLiteral("clear"); }
  void LoadEmailMapping(int translate) override { calls << QStringLiteral("load %1").arg(translate); }
  QStringList calls;
};

}  // namespace

TEST(SourceFilterPage, BuildsTheRecordAndRefusesBadRanges) {
  RecordingMapping mapping;
  {
    CSourceFilterPage page(1, &mapping);
    page.OnSetActive();
    // From 2020-03-02 after To 2020-03-01 is refused; with To moved to 2020-03-05 one range is
    // added, adding it again is refused as a duplicate, and Remove with no row selected is
    // refused.
    page.FromPicker()->setDate(QDate(2020, 3, 2));
    page.ToPicker()->setDate(QDate(2020, 3, 1));
    page.OnAddDateRange();
    page.ToPicker()->setDate(QDate(2020, 3, 5));
    page.OnAddDateRange();
    page.OnAddDateRange();
    page.OnRemoveDateRange();
    EXPECT_EQ(TestUiHooks().MessageTexts(),
              (QStringList{QStringLiteral("\"From\" Date must be less than or equal to \"To\" date."),
                           QStringLiteral("This Date range is already added"),
                           QStringLiteral("Please select atleast one row")}));
    ASSERT_EQ(page.DateGrid()->rowCount(), 1);
    EXPECT_EQ(page.DateGrid()->item(0, 0)->text(), QStringLiteral("03/02/2020"));

    // The class text is split on ; with empty parts dropped and the spaces around a name kept:
    // IPM.Note;; IPM.Contact ; gives IPM.Note and " IPM.Contact ".
    page.ClassEdit()->setText(QStringLiteral("IPM.Note;; IPM.Contact ;"));
    page.ExcludeRadio()->setChecked(true);
    // With ExportAll cleared the record gets m_nSkipDuplicates 1; checked again below, it gets 0.
    page.ExportAllBox()->setChecked(false);
    page.m_Filter.m_bEmailTranslationOn = true;
    page.m_Filter.m_nTranslateRecipients = 0;
    EXPECT_TRUE(page.OnWizardNext());
    const ST_EXPORT_FILTER& f = page.m_Filter;
    EXPECT_TRUE(f.m_bClassFilterOn);
    EXPECT_FALSE(f.m_bIncludeClasses);
    EXPECT_EQ(f.m_lstMessageClasses, (QStringList{QStringLiteral("IPM.Note"), QStringLiteral(" IPM.Contact ")}));
    EXPECT_TRUE(f.m_bDateFilterOn);
    ASSERT_EQ(f.m_pDateRanges->size(), 1);
    EXPECT_EQ(f.m_pDateRanges->at(0)->m_dtFrom.GetDay(), 2);
    EXPECT_EQ(f.m_pDateRanges->at(0)->m_dtTo.GetDay(), 5);
    EXPECT_EQ(f.m_nSkipDuplicates, 1);

    // Back, change, Next again: the record follows the page.
    page.ClassEdit()->clear();
    page.ExportAllBox()->setChecked(true);
    page.DateGrid()->selectRow(0);
    page.OnRemoveDateRange();
    EXPECT_TRUE(page.OnWizardNext());
    EXPECT_FALSE(f.m_bClassFilterOn);
    EXPECT_TRUE(f.m_lstMessageClasses.isEmpty());
    EXPECT_FALSE(f.m_bDateFilterOn);
    EXPECT_EQ(f.m_nSkipDuplicates, 0);
    // After the second Next the record's thread count reads 30.
    EXPECT_EQ(f.m_nItemThreadCount, 30);
  }
  // Five calls in order; each load carries the m_nTranslateRecipients value of 0 set above.
  EXPECT_EQ(mapping.calls, (QStringList{QStringLiteral("clear"), QStringLiteral("load 0"), QStringLiteral("clear"),
                                        QStringLiteral("load 0"), QStringLiteral("clear")}));
}

TEST(SourceFilterPage, SaveWizardsHideTheOptionsAndTheButtonOpensTheOptionsOnTheRecord) {
  CSourceFilterPage page(0);
  page.m_bOfferAdvancedOptions = false;
  // The page is shown because QWidget::isVisible is false for any widget never shown, which would
  // make the checks below pass whatever the page does.
  page.show();
  page.OnSetActive();
  EXPECT_FALSE(page.ExportAllBox()->isVisible());
  EXPECT_FALSE(page.AdvanceOptionButton()->isVisible());

  // The button opens the options dialog on the page's record; its OK writes the record.
  CSourceFilterPage live(1);
  live.m_Filter.m_nItemThreadCount = 4;
  live.OnSetActive();
  struct {
    bool accept;
    int threads, dateField;
  } const runs[] = {{false, 4, ST_EXPORT_FILTER::kLastModificationTime}, {true, 7, ST_EXPORT_FILTER::kDeliveryTime}};
  for (const auto& run : runs) {
    bool boostHidden = false;
    int shownThreads = 0;
    // The queued action runs on the opened dialog: it notes what the dialog shows, changes both
    // combos, then clicks OK or Cancel.
    TestUiHooks().QueueDialogAction([&](QDialog& dialog) {
      auto& options = dynamic_cast<CDlgAddvanceFilterAndMapping&>(dialog);
      boostHidden = options.m_chkBoost->isHidden() && options.m_chkHardDeleted->isHidden();
      shownThreads = options.m_cbThreads->currentText().toInt();
      options.m_cbThreads->setCurrentIndex(6);
      options.m_cbDateField->setCurrentIndex(2);
      options.findChild<QDialogButtonBox*>()->button(run.accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
    });
    live.AdvanceOptionButton()->click();
    ASSERT_FALSE(TestUiHooks().Dialogs().empty());
    // The dialog opened by the button must be the options dialog, with the boost and hard-deleted
    // boxes hidden.
    EXPECT_EQ(TestUiHooks().Dialogs().back().className, QStringLiteral("CDlgAddvanceFilterAndMapping"));
    EXPECT_TRUE(boostHidden);
    EXPECT_EQ(shownThreads, 4) << "the dialog shows the record's thread count";
    EXPECT_EQ(live.m_Filter.m_nItemThreadCount, run.threads) << run.accept;
    EXPECT_EQ(live.m_Filter.m_nDateField, run.dateField) << run.accept;
  }
}

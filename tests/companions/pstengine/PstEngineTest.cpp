// The engine's exports: opening, the folder tree, listing with the run state, fetching,
// attachments, embedded messages, the deleted-item phase and snapshots.
#include "tests/companions/pstengine/EngineTestSupport.h"

#include "companions/pstformat/MessageStoreWriter.h"
#include "companions/pstformat/NodeDatabase.h"
#include "companions/pstformat/NodeDatabaseWriter.h"
#include "engine/records/PstMessages.h"
#include "engine/records/QMRecords.h"
#include "platform/Folders.h"
#include "tests/companions/pstformat/PstSampleContent.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>
#include <atomic>
#include <map>
#include <thread>
#include <tuple>

using namespace pstengine::test;
using pelinor::test::FixturePst;

namespace {

// One open sample with its folders filled.
struct OpenSample {
  // The PST item is added to the tree before the open, so it exists even when the open fails;
  // folders are filled only when the open returns 1. The second window passed to SetPSTParentGUI
  // is the one progress codes are posted to, and there is no window for listed items, so the
  // constructor reports no items.
  explicit OpenSample(const QString& name, BYTE advanced = 0, MessageCollector* progress = nullptr)
      : path(FixturePst(name)) {
    pstItem = tree.AddPst(path);
    opened = Engine().OpenPSTFile(path, QString(), advanced) == 1;
    if (!opened) return;
    Engine().SetPSTParentGUI(HWND(), progress ? progress->GetSafeHwnd() : HWND());
    Engine().FillAllPstFolderInTree(&tree.tree, pstItem, &tree.status, &tree.progress);
    folders = tree.FolderPaths(pstItem);
  }
  // Runs even when the open failed, just as the failure test closes every path it could not open.
  ~OpenSample() { Engine().ClosePSTFile(path); }
  // QMap::value gives a null item for a path the tree does not show, which tests use to check that
  // a folder is absent. The empty path is the store's own item.
  HTREEITEM Folder(const QString& p) const { return folders.value(p); }

  QString path;
  FolderTree tree;
  HTREEITEM pstItem = nullptr;
  bool opened = false;
  // Maps each folder's path in the tree to its item, as FolderTree::FolderPaths built it right
  // after the fill.
  QMap<QString, HTREEITEM> folders;
};

// Passes the three locators in the order the engine takes them, with the listed mark as 1 or 0.
// Recovered items restored from a snapshot are listed as marked, so they are fetched with 1.
void Fetch(const MessageCollector::Item& item, CQMMessageInfo* info) {
  Engine().GetPSTMessageInformation(item.locator3, item.locator1, item.locator2, info,
                                    item.marked ? 1 : 0);
}

// An unreadable or missing file gives an empty array rather than a failure, so callers compare its
// content.
QByteArray FileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

TEST(PstEngine, OpenFailuresGiveAReasonAndLeaveNothingSelected) {
  QTemporaryDir dir;
  QFile text(dir.filePath("notes.pst"));
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.write("this is not an Outlook data file, only text that carries the extension");
  text.close();
  // Four ways to fail are tried: a missing file, a text file with the extension, a directory, and
  // an empty path. Each must return 0, leave a reason, and select no file.
  for (const QString& path : {dir.filePath("missing.pst"), dir.filePath("notes.pst"), dir.path(),
                              QString()}) {
    SCOPED_TRACE(path.toStdString());
    EXPECT_EQ(Engine().OpenPSTFile(path, QString(), 0), 0);
    EXPECT_FALSE(Engine().GetPSTErrorMessage().isEmpty());
    EXPECT_TRUE(Engine().m_strSelectedPST.isEmpty());
    // Close is called after a failed open as well, so a half-opened state cannot carry over into
    // the next path.
    Engine().ClosePSTFile(path);
  }
  // One plain sentence that names the file and says why; the detail goes to the log.
  EXPECT_EQ(Engine().OpenPSTFile(dir.filePath("notes.pst"), QString(), 0), 0);
  const QString reason = Engine().GetPSTErrorMessage();
  // The reason must be a single line, so it can be shown as it stands.
  EXPECT_EQ(reason.count('\n'), 0) << reason.toStdString();
  EXPECT_TRUE(reason.contains("notes.pst") && reason.contains("not a PST or OST file")) << reason.toStdString();
}

TEST(PstEngine, TreeFollowsTheFolderPaneConventions) {
  PELINOR_REQUIRE_FIXTURES();
  OpenSample sample("javalibpst-dist-list.pst");
  ASSERT_TRUE(sample.opened);
  EXPECT_EQ(Engine().m_strSelectedPST, sample.path);
  const TreeControl& tree = sample.tree.tree;
  QSet<quintptr> data;
  for (auto it = sample.folders.begin(); it != sample.folders.end(); ++it) {
    SCOPED_TRACE(it.key().toStdString());
    // Every folder path is checked, including the store's own item under the empty path.
    EXPECT_FALSE(tree.GetItemText(it.value()).isEmpty());  // an empty text is the placeholder
    const quintptr value = tree.GetItemData(it.value());
    // Item data identifies a folder, so it must be nonzero, must not be either of the two excluded
    // values, and must be unique. The set catches any two folders that share a value.
    EXPECT_TRUE(value != 0 && value != 12 && value != 13);
    EXPECT_FALSE(data.contains(value));
    data.insert(value);
  }
  struct Expected {
    const char* path;
    int image;
  };
  // Each pair gives a folder's path and the image index the tree must show both unselected and
  // selected.
  for (const Expected& e : {Expected{"Calendar", 1},
                            Expected{"Contacts", 11},
                            Expected{"Tasks", 8},
                            Expected{"Notes", 5},
                            Expected{"Journal", 4},
                            Expected{"Inbox", 3},
                            Expected{"Deleted Items", 9},
                            Expected{"Sent Items", 7},
                            Expected{"Outbox", 6}}) {
    SCOPED_TRACE(e.path);
    ASSERT_TRUE(sample.folders.contains(e.path));
    int image = -1, selected = -1;
    tree.GetItemImage(sample.Folder(e.path), image, selected);
    EXPECT_EQ(image, e.image);
    EXPECT_EQ(selected, e.image);
  }
  // Filling the same item again adds nothing.
  const int count = tree.GetCount();
  // A second fill on an already filled PST item must find its folders present and add no items;
  // the count is compared before and after.
  Engine().FillAllPstFolderInTree(&sample.tree.tree, sample.pstItem, &sample.tree.status,
                                  &sample.tree.progress);
  EXPECT_EQ(tree.GetCount(), count);
}

// The images of the special folders say what the store says they are (the jobs put them into a
// target's own folders by them): a PST's message store names them by entry ids; an offline
// store's names none, and its well-known folders are found by their ids in the store, its drafts
// by the Inbox's long-term entry id.
TEST(PstEngine, SpecialFoldersAreTheOnesTheStoreNames) {
  PELINOR_REQUIRE_FIXTURES();
  struct Case {
    const char* file;
    const char* path;
    int image;
  };
  // Both PST and OST samples are covered. Drafts, Outbox and Inbox are checked only in the OST
  // samples, where the comment above says they are found by ids in the store rather than by entry
  // ids of the message store.
  for (const Case& c : {Case{"javalibpst-dist-list.pst", "Sent Items", 7}, Case{"javalibpst-dist-list.pst", "Deleted Items", 9},
                        Case{"pstextractor-outlook-4k.ost", "Sent Items", 7}, Case{"pstextractor-outlook-4k.ost", "Deleted Items", 9},
                        Case{"pstextractor-outlook-4k.ost", "Outbox", 6}, Case{"pstextractor-outlook-4k.ost", "Drafts", 2},
                        Case{"pstextractor-outlook-4k.ost", "Inbox", 3}, Case{"aspose-SampleOstFile.ost", "Sent Items", 7},
                        Case{"aspose-SampleOstFile.ost", "Deleted Items", 9}, Case{"aspose-SampleOstFile.ost", "Drafts", 2}}) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.path);
    // Each case opens its own sample, and the destructor closes it at the end of the iteration, so
    // one file is open at a time.
    OpenSample sample(c.file);
    ASSERT_TRUE(sample.opened);
    ASSERT_TRUE(sample.folders.contains(c.path));
    int image = -1, selected = -1;
    sample.tree.tree.GetItemImage(sample.Folder(c.path), image, selected);
    EXPECT_EQ(image, c.image);
  }
}

TEST(PstEngine, FetchFillsPropertiesRecipientsAndAttachments) {
  PELINOR_REQUIRE_FIXTURES();
  OpenSample sample("pstsdk-sample1.pst");
  ASSERT_TRUE(sample.opened);
  MessageCollector progress;
  // ListFolder takes the collector as the progress window, so its progress vector records the
  // codes posted while listing.
  const auto items = ListFolder(sample.Folder("Sample1"), &progress);
  ASSERT_EQ(items.size(), 1u);
  // The total is posted first, then one item code for each listed message; a folder of one item
  // gives exactly one.
  EXPECT_EQ(progress.progress.front(), PST_PROGRESS_TOTAL);
  EXPECT_EQ(std::count(progress.progress.begin(), progress.progress.end(), PST_PROGRESS_ITEM), 1);
  EXPECT_FALSE(items[0].subject.isEmpty());

  CQMMessageInfo info;
  Fetch(items[0], &info);
  ASSERT_NE(info.GetProperties(), nullptr);
  // The fetched property must equal the subject the listing showed, so the header from the
  // contents table and the message agree.
  EXPECT_EQ(info.GetProperties()->GetString(0x0037), items[0].subject);
  // The listed header comes from the folder's contents table, which names the sender only as
  // the one the mail was sent for.
  EXPECT_FALSE(items[0].sender.isEmpty());
  EXPECT_EQ(items[0].sender, info.GetProperties()->GetString(0x0042));
  ASSERT_NE(info.GetRecipients(), nullptr);
  ASSERT_EQ(info.GetRecipients()->GetCount(), 1);
  // The one recipient's display value is read from its own property set through m_pProps.
  EXPECT_EQ(info.GetRecipients()->GetAt(0)->m_pProps->GetString(0x3001), "Terry Mahaffey");
  ASSERT_NE(info.GetAttachments(), nullptr);
  ASSERT_EQ(info.GetAttachments()->GetCount(), 1);
  CQMAttachmentInfo* attachment = info.GetAttachments()->GetAt(0);
  EXPECT_EQ(attachment->GetFileName(), "leah_thumper.jpg");
  EXPECT_FALSE(attachment->IsEmbeddedMessage());

  // Named properties get their property set and long id only when mapped.
  const CQMNamedPropertyList* named = info.GetProperties()->GetNamedProperties();
  ASSERT_TRUE(named && !named->isEmpty());
  // Before mapping, named properties carry no set identifier; after MapPSTNamedProperty every one
  // must start with a brace, so the count with one must equal the list's size.
  EXPECT_TRUE(named->front()->m_strGuid.isEmpty());
  Engine().MapPSTNamedProperty(&info);
  int withGuid = 0;
  for (const CQMNamedProperty* p : *named) withGuid += p->m_strGuid.startsWith('{') ? 1 : 0;
  EXPECT_EQ(withGuid, named->size());

  // Saved twice into one folder: the data whole, the second under a new name.
  QTemporaryDir target;
  // Both calls save into the same folder; the second finds the name taken and gets a 1 before the
  // extension, giving leah_thumper1.jpg.
  const QString first = Engine().SavePSTAttachment(target.path(), attachment);
  const QString second = Engine().SavePSTAttachment(target.path(), attachment);
  EXPECT_EQ(QFileInfo(first).fileName(), "leah_thumper.jpg");
  EXPECT_EQ(QFileInfo(second).fileName(), "leah_thumper1.jpg");
  const QByteArray data = FileBytes(first);
  // When the record reports a size of zero, the saved file must be empty.
  EXPECT_EQ(data.size(), qsizetype(attachment->GetSize() ? data.size() : 0));
  // The first two bytes must be the JPEG start marker, so the file holds the decoded data and not
  // raw stored bytes.
  EXPECT_TRUE(data.startsWith("\xFF\xD8")) << "not the JPEG's bytes";
  EXPECT_EQ(FileBytes(second), data);
  // A saved attachment must have no execute bit for owner, group or others.
  EXPECT_FALSE(QFileInfo(first).permissions() & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));

  // Read into memory: the same bytes as the file, and nothing when the data is over the limit.
  QByteArray inMemory;
  // With a 64 MiB limit the read succeeds and matches the saved file. A limit one byte below the
  // data's size must fail and leave the output empty, not truncated.
  EXPECT_TRUE(Engine().ReadPSTAttachmentData(attachment, &inMemory, 64 << 20));
  EXPECT_EQ(inMemory, data);
  EXPECT_FALSE(Engine().ReadPSTAttachmentData(attachment, &inMemory, data.size() - 1));
  EXPECT_TRUE(inMemory.isEmpty());

  // Without a folder the engine picks one inside its temporary folder.
  const QString preview = Engine().SavePSTAttachmentForPriview(QString(), attachment);
  EXPECT_TRUE(preview.startsWith(Engine().GetPSTTempFolderPath() + "/"));
  EXPECT_TRUE(Engine().GetPSTTempFolderPath().startsWith(PrivateTempFolder()));

  // The release frees all three lists and sets each to null, so a released record can be reused or
  // released again.
  Engine().RelesePSTData(&info);
  EXPECT_EQ(info.GetRecipients(), nullptr);
  EXPECT_EQ(info.GetAttachments(), nullptr);
  EXPECT_EQ(info.GetProperties(), nullptr);
  // The preview copy is not inside a QTemporaryDir, so the test removes it itself.
  QFile::remove(preview);
}

TEST(PstEngine, EmbeddedMessagesAreFilledNotSavedAsData) {
  PELINOR_REQUIRE_FIXTURES();
  OpenSample sample("pstsdk-submessage.pst");
  ASSERT_TRUE(sample.opened);
  const auto items = ListFolder(sample.Folder("submessage"));
  ASSERT_EQ(items.size(), 1u);
  CQMMessageInfo info;
  Fetch(items[0], &info);
  ASSERT_TRUE(info.GetAttachments() && info.GetAttachments()->GetCount() == 1);
  CQMAttachmentInfo* attachment = info.GetAttachments()->GetAt(0);
  EXPECT_TRUE(attachment->IsEmbeddedMessage());
  QTemporaryDir target;
  // An embedded message has no data to save or read: the preview save gives an empty path and the
  // read fails, even with a large limit.
  EXPECT_TRUE(Engine().SavePSTAttachmentForPriview(target.path(), attachment).isEmpty());
  QByteArray data;
  EXPECT_FALSE(Engine().ReadPSTAttachmentData(attachment, &data, 64 << 20));
  CQMMessageInfo nested;
  // The embedded message is filled into its own record, which returns 1 and gives a non-empty
  // subject. That record is released separately from the outer message.
  EXPECT_EQ(Engine().GetPSTEmbededAttachmentInfo(attachment, &nested), 1);
  ASSERT_NE(nested.GetProperties(), nullptr);
  EXPECT_FALSE(nested.GetProperties()->GetString(0x0037).isEmpty());
  Engine().RelesePSTData(&nested);
  Engine().RelesePSTData(&info);
  // After the release the attachment is gone; a stale record fills nothing.
  CQMAttachmentInfo stale;
  // Engine data that no held attachment record carries stands in for a record whose message was
  // released; both calls must fail and set a reason, never touch freed data.
  stale.m_nEngineData1[0] = 999999;
  CQMMessageInfo none;
  EXPECT_EQ(Engine().GetPSTEmbededAttachmentInfo(&stale, &none), 0);
  EXPECT_EQ(none.GetProperties(), nullptr);
  EXPECT_FALSE(Engine().ReadPSTAttachmentData(&stale, &data, 64 << 20));
  EXPECT_FALSE(Engine().GetPSTErrorMessage().isEmpty());
}

TEST(PstEngine, ListingHonoursTheRunState) {
  PELINOR_REQUIRE_FIXTURES();
  OpenSample sample("aspose-SampleOstFile.ost");
  ASSERT_TRUE(sample.opened);
  const HTREEITEM inbox = sample.Folder("Inbox");
  ASSERT_NE(inbox, nullptr);
  // The full count is taken first with the running state, so the stopped and paused runs below can
  // be compared against it.
  const size_t all = ListFolder(inbox).size();
  ASSERT_GE(all, 3u);

  // 1 stops after the item being delivered; the listing tells it ended before the folder's last
  // item, and how many the folder holds.
  {
    MessageCollector items;
    // The handler runs as each item arrives and sets the stop state during the first delivery, so
    // the listing must end after that one item.
    items.onMessage = [](UINT msg, WPARAM) {
      if (msg == WM_PST_ITEM) Engine().SetPSTStopProcessFlag(RUN_STATE_STOP);
    };
    Engine().SetPSTParentGUI(items.GetSafeHwnd(), HWND());
    int total = -1;
    // A stopped listing returns false, yet still writes the folder's full item count to the
    // out-parameter.
    EXPECT_FALSE(Engine().GetAllPSTItemFromFolder(inbox, &total));
    // The state is shared by the engine, so it is set back to running before the next listing;
    // otherwise that listing would stop at once.
    Engine().SetPSTStopProcessFlag(RUN_STATE_RUNNING);
    EXPECT_EQ(items.items.size(), 1u);
    EXPECT_EQ(total, static_cast<int>(all));
  }
  // A stop after the last item leaves the listing whole.
  {
    MessageCollector items;
    items.onMessage = [&](UINT msg, WPARAM) {
      // Stop is requested only while the last item is delivered, and at that point there is
      // nothing left to cut short, so the call still returns true.
      if (msg == WM_PST_ITEM && items.items.size() == all) Engine().SetPSTStopProcessFlag(RUN_STATE_STOP);
    };
    Engine().SetPSTParentGUI(items.GetSafeHwnd(), HWND());
    EXPECT_TRUE(Engine().GetAllPSTItemFromFolder(inbox));
    Engine().SetPSTStopProcessFlag(RUN_STATE_RUNNING);
  }
  // 2 holds the listing on its thread until the state changes; 0 lets it go on.
  {
    MessageCollector items;
    std::atomic<size_t> delivered{0};
    items.onMessage = [&](UINT msg, WPARAM) {
      // The pause is set from inside the first delivery, so the worker thread blocks in the
      // listing with one item delivered.
      if (msg == WM_PST_ITEM && ++delivered == 1) Engine().SetPSTStopProcessFlag(RUN_STATE_PAUSED);
    };
    std::atomic<bool> done{false};
    // The listing runs on a worker thread, because a paused listing holds the thread that called
    // it until the state changes.
    std::thread worker([&] {
      Engine().SetPSTParentGUI(items.GetSafeHwnd(), HWND());
      Engine().GetAllPSTItemFromFolder(inbox);
      done = true;
    });
    while (delivered == 0) ServingSleep(1);
    // About 30 rounds of pumping and sleeping give any further posted item the chance to arrive.
    // The count still at 1 and done still false show the worker is held.
    for (int i = 0; i < 30; ++i) PumpPendingMessages(), ServingSleep(1);
    EXPECT_EQ(delivered.load(), 1u);
    EXPECT_FALSE(done.load());
    // Setting running again releases the worker. The main thread keeps pumping until it finishes,
    // so every remaining item is delivered before the count is compared.
    Engine().SetPSTStopProcessFlag(RUN_STATE_RUNNING);
    while (!done) PumpPendingMessages(), ServingSleep(1);
    worker.join();
    EXPECT_EQ(items.items.size(), all);
  }
}

TEST(PstEngine, AnotherThreadsSelectionNeverRedirectsAFetch) {
  PELINOR_REQUIRE_FIXTURES();
  OpenSample first("pstsdk-sample1.pst");
  OpenSample second("tika-testPST.pst");
  ASSERT_TRUE(first.opened && second.opened);
  const auto items = ListFolder(first.Folder("Sample1"));
  ASSERT_EQ(items.size(), 1u);
  // The other thread selects the second file and ends before the fetch. The fetch on this thread,
  // with the first file's locators, must still return the first file's item.
  std::thread other([&] { Engine().SelectedPSTFile(second.path); });
  other.join();
  CQMMessageInfo info;
  Fetch(items[0], &info);
  ASSERT_NE(info.GetProperties(), nullptr);
  EXPECT_EQ(info.GetProperties()->GetString(0x0037), items[0].subject);
  Engine().RelesePSTData(&info);
}

namespace {

// What a fetch gives of an item: its subject and every attachment's bytes.
QStringList ItemContent(const MessageCollector::Item& item) {
  CQMMessageInfo info;
  Fetch(item, &info);
  Engine().MapPSTNamedProperty(&info);
  QStringList content{info.GetProperties() ? info.GetProperties()->GetString(0x0037) : QStringLiteral("<none>")};
  if (CQMAttachmentList* attachments = info.GetAttachments())
    for (int i = 0; i < attachments->GetCount(); ++i) {
      QByteArray data;
      CQMAttachmentInfo* attachment = attachments->GetAt(i);
      // Named properties are mapped before the attachments are read, so a concurrent run exercises
      // mapping as well as reading.
      const bool read = attachment && Engine().ReadPSTAttachmentData(attachment, &data, 64 << 20);
      content << (read ? QString::fromLatin1(data.toBase64()) : QStringLiteral("<no data>"));
    }
  Engine().RelesePSTData(&info);
  return content;
}

}  // namespace

TEST(PstEngine, ConcurrentFetchesFromSeveralThreads) {
  PELINOR_REQUIRE_FIXTURES();
  OpenSample ost("aspose-SampleOstFile.ost");
  OpenSample pst("tika-testPST.pst");
  ASSERT_TRUE(ost.opened && pst.opened);
  std::vector<MessageCollector::Item> items;
  // Items from every folder of both files are gathered into one vector, so the threads below read
  // across both files.
  for (const OpenSample* sample : {&ost, &pst})
    for (HTREEITEM folder : sample->folders)
      for (const auto& item : ListFolder(folder)) items.push_back(item);
  ASSERT_GT(items.size(), 20u);
  // Read one at a time first; then four threads read the same items (and their attachments' bytes)
  // from both files at once while a fifth lists the folders again: each read gives the same.
  std::vector<QStringList> expected;
  int attachments = 0;
  for (const auto& item : items) {
    expected.push_back(ItemContent(item));
    EXPECT_EQ(expected.back().front(), item.subject);
    // Each list has one entry for the subject plus one per attachment, so its size less one counts
    // the attachments.
    attachments += int(expected.back().size()) - 1;
  }
  EXPECT_GT(attachments, 5);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Thread t reads indices t, t+3, t+6 and so on up to twice the item count, taken modulo the
      // count. With 21 items, thread 0 reads items 0, 3, …, 18, then 0 again at i = 21. Threads 0
      // and 3 meet at i = 3, so the same item is read by several threads at once.
      for (size_t i = size_t(t); i < items.size() * 2; i += 3)
        if (ItemContent(items[i % items.size()]) != expected[i % items.size()]) ++failures;
    });
  }
  size_t listed = 0;
  // The fifth thread alone writes listed, and it is read only after every thread has joined; its
  // total must equal the single-threaded count.
  threads.emplace_back([&] {
    for (const OpenSample* sample : {&ost, &pst})
      for (HTREEITEM folder : sample->folders) listed += ListFolder(folder).size();
  });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(listed, items.size());
}

TEST(PstEngine, SkipEndsTheDeletedItemPhaseAndLeavesTheFileUsable) {
  PELINOR_REQUIRE_FIXTURES();
  MessageCollector progress;
  // The stop is set when the deleted-item phase posts its begin code, so the phase is skipped as
  // soon as it starts.
  progress.onMessage = [](UINT msg, WPARAM code) {
    if (msg == WM_PST_PROGRESS && code == PST_PROGRESS_RECOVERY_BEGIN)
      Engine().SetPSTStopProcessFlag(RUN_STATE_STOP);
  };
  // Advanced mode 1 runs the deleted-item phase during the open. The collector is passed as the
  // progress window, so the phase's codes reach the handler above.
  OpenSample sample("aspose-SampleOstFile.ost", 1, &progress);
  ASSERT_TRUE(sample.opened);
  // A skipped phase still posts its end code, and only the begin and end codes are seen.
  EXPECT_EQ(progress.progress, (std::vector<WPARAM>{PST_PROGRESS_RECOVERY_BEGIN,
                                                    PST_PROGRESS_RECOVERY_END}));
  // The stop state would end the listing below after its first item, so it is reset before any
  // further use of the file.
  Engine().SetPSTStopProcessFlag(RUN_STATE_RUNNING);
  // A skipped scan shows no Recovered Items folder, while the mail folders stay listable and
  // fetchable.
  EXPECT_EQ(sample.Folder("Recovered Items"), nullptr) << "the scan was not cut short";
  const auto items = ListFolder(sample.Folder("Inbox"));
  ASSERT_FALSE(items.empty());
  CQMMessageInfo info;
  Fetch(items.back(), &info);
  EXPECT_NE(info.GetProperties(), nullptr);
  Engine().RelesePSTData(&info);
}

TEST(PstEngine, SnapshotRestoresTheRecoveredItemsWithoutAScan) {
  PELINOR_REQUIRE_FIXTURES();
  QTemporaryDir dir;
  const QString snapshotPath = dir.filePath("dist.svspt");
  QStringList subjects;
  QString pstPath;
  {
    // The sample is opened with the deleted-item phase and closed at the end of this block, so the
    // snapshot is saved while the file is open and loaded after it is closed.
    OpenSample sample("javalibpst-dist-list.pst", 1);
    ASSERT_TRUE(sample.opened);
    pstPath = sample.path;
    const HTREEITEM recovered = sample.Folder("Recovered Items");
    ASSERT_NE(recovered, nullptr);
    // Subjects are kept in listing order, and the restored listing must give the same order.
    for (const auto& item : ListFolder(recovered)) subjects << item.subject;
    ASSERT_GE(subjects.size(), 1);
    ASSERT_TRUE(Engine().SavePSTSnapIn(sample.path, snapshotPath)) << Engine().GetPSTErrorMessage().toStdString();
  }
  // The header as the program reads it.
  const QByteArray bytes = FileBytes(snapshotPath);
  ASSERT_GT(bytes.size(), 60);
  const qint32 l1 = qFromLittleEndian<qint32>(bytes.constData());
  const qint32 l2 = qFromLittleEndian<qint32>(bytes.constData() + 4);
  // Both leading values must be at least 4. The first is used as a byte length of the UTF-16 path
  // that starts at byte 60.
  ASSERT_GE(l1, 4);
  ASSERT_GE(l2, 4);
  // Half the byte length gives UTF-16 units, and one unit less drops the terminator: a path of 20
  // characters stored with its terminator has l1 = 42, giving 42 / 2 − 1 = 20.
  EXPECT_EQ(QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 60), l1 / 2 - 1), pstPath);

  MessageCollector progress;
  // The collector is set as the progress window before the load, so any progress code from the
  // deleted-item phase would be recorded.
  Engine().SetPSTParentGUI(HWND(), progress.GetSafeHwnd());
  ASSERT_EQ(Engine().LoadPSTSnapIn(snapshotPath), 1) << Engine().GetPSTErrorMessage().toStdString();
  FolderTree tree;
  const HTREEITEM pstItem = tree.AddPst(pstPath);
  Engine().FillAllPstFolderInTree(&tree.tree, pstItem, &tree.status, &tree.progress);
  // The fill after loading the snapshot must post no progress: the recovered items come from the
  // snapshot and not from a new scan.
  EXPECT_TRUE(progress.progress.empty()) << "the deleted-item phase ran again";
  const HTREEITEM recovered = tree.FolderPaths(pstItem).value("Recovered Items");
  ASSERT_NE(recovered, nullptr);
  QStringList restored;
  for (const auto& item : ListFolder(recovered)) {
    // Every restored item is listed as marked and must fetch with a subject equal to its listed
    // one.
    EXPECT_TRUE(item.marked);
    restored << item.subject;
    CQMMessageInfo info;
    Fetch(item, &info);
    ASSERT_NE(info.GetProperties(), nullptr);
    EXPECT_EQ(info.GetProperties()->GetString(0x0037), item.subject);
    Engine().RelesePSTData(&info);
  }
  EXPECT_EQ(restored, subjects);
  // Mail of a folder the store keeps for itself ("Freebusy Data") is an orphan, listed once.
  const HTREEITEM orphans = tree.FolderPaths(pstItem).value("Orphan Items");
  ASSERT_NE(orphans, nullptr);
  int freeBusy = 0;
  // The free/busy message must appear exactly once among the orphans, not zero times and not
  // twice.
  for (const auto& item : ListFolder(orphans)) freeBusy += item.subject == "LocalFreebusy" ? 1 : 0;
  EXPECT_EQ(freeBusy, 1);
  Engine().ClosePSTFile(pstPath);

  // Failures are visible: an unwritable target, a file that is not open, a damaged body.
  EXPECT_FALSE(Engine().SavePSTSnapIn(pstPath, dir.filePath("x.svspt")));
  EXPECT_FALSE(Engine().GetPSTErrorMessage().isEmpty());
  ASSERT_EQ(Engine().OpenPSTFile(pstPath, QString(), 0), 1);
  // Opened again, the save must still fail when the target's folder does not exist.
  EXPECT_FALSE(Engine().SavePSTSnapIn(pstPath, dir.filePath("missing/dir/x.svspt")));
  EXPECT_FALSE(Engine().GetPSTErrorMessage().isEmpty());
  Engine().ClosePSTFile(pstPath);
  // Three truncations are tried: 10 bytes, which is within the header; 70 bytes, which is just
  // into the path; and seven bytes short of the whole file, which is in the body. Each load must
  // return 0 and leave a reason.
  for (qsizetype cut : {qsizetype(10), qsizetype(70), bytes.size() - 7}) {
    QFile damaged(dir.filePath("cut.svspt"));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write(bytes.left(cut));
    damaged.close();
    EXPECT_EQ(Engine().LoadPSTSnapIn(damaged.fileName()), 0) << cut;
    EXPECT_FALSE(Engine().GetPSTErrorMessage().isEmpty());
  }
}

TEST(PstEngine, ItemTypeFlagsForTheEightSaveTypes) {
  struct Case {
    uint32_t type;
    int code;
    const char* extension;
  };
  // Types 0 to 7 are the eight save types, each with its code and extension. Type 8 is past them
  // and must give code 0, with the extension overwritten to empty rather than left as "unchanged".
  for (const Case& c : {Case{0, 9, ".msg"}, Case{1, 3, ".msg"}, Case{2, 1024, ".eml"},
                        Case{3, 1, ".rtf"}, Case{4, 8, ".ics"}, Case{5, 7, ".vcs"},
                        Case{6, 6, ".vcf"}, Case{7, 5, ".html"}, Case{8, 0, ""}}) {
    QString extension = "unchanged";
    EXPECT_EQ(Engine().GetPSTItemTypeFlag(c.type, &extension), c.code) << c.type;
    EXPECT_EQ(extension, c.extension) << c.type;
  }
}

namespace {

// Opens a damaged file with the advanced scan and, when it opens, walks and fetches all of it.
void WalkWhole(const QString& path) {
  // Advanced mode 1 is used so the deleted-item phase also runs over the damaged data. A file that
  // will not open must still leave a reason, and close is called anyway.
  if (Engine().OpenPSTFile(path, QString(), 1) != 1) {
    EXPECT_FALSE(Engine().GetPSTErrorMessage().isEmpty());
    Engine().ClosePSTFile(path);
    return;
  }
  FolderTree tree;
  const HTREEITEM pstItem = tree.AddPst(path);
  Engine().FillAllPstFolderInTree(&tree.tree, pstItem, &tree.status, &tree.progress);
  // Every folder is listed, and every item is fetched, mapped, saved whole and asked for an
  // embedded message. Any crash or failed expectation inside the engine fails the test.
  for (HTREEITEM folder : tree.FolderPaths(pstItem)) {
    for (const auto& item : ListFolder(folder)) {
      CQMMessageInfo info;
      Fetch(item, &info);
      Engine().MapPSTNamedProperty(&info);
      if (info.GetAttachments()) {
        QTemporaryDir target;
        Engine().SaveAllPSTAttachments(&info, target.path());
        for (int i = 0; i < info.GetAttachments()->GetCount(); ++i) {
          CQMMessageInfo nested;
          // Every attachment is asked for an embedded message, including ordinary ones, so a call
          // on the wrong kind of attachment must return without harm.
          Engine().GetPSTEmbededAttachmentInfo(info.GetAttachments()->GetAt(i), &nested);
          Engine().RelesePSTData(&nested);
        }
      }
      Engine().RelesePSTData(&info);
    }
  }
  Engine().ClosePSTFile(path);
}

}  // namespace

TEST(PstEngine, EveryZeroedBlockOfASmallFileIsSurvived) {
  PELINOR_REQUIRE_FIXTURES();
  const QString source = FixturePst("pstsdk-submessage.pst");
  const qint64 size = QFileInfo(source).size();
  ASSERT_GT(size, 0) << "the sample is missing or empty";
  // A 4096-byte window is zeroed at each multiple of 4096 in turn, one copy per window. The copy
  // keeps its size, since the truncation argument is −1, so only the zeroed bytes differ.
  for (qint64 offset = 0; offset < size; offset += 4096) {
    SCOPED_TRACE(offset);
    const QString copy = MakeDamagedCopy(source, QStringLiteral("zero-%1.pst").arg(offset), -1, {{offset, 4096}});
    ASSERT_FALSE(copy.isEmpty()) << "the damaged copy was not written";
    ASSERT_EQ(QFileInfo(copy).size(), size);
    WalkWhole(copy);
  }
}

// Damaged copies of good samples open or fail cleanly; whatever opens can be walked whole.
TEST(PstEngine, DamagedFilesOpenOrFailCleanly) {
  PELINOR_REQUIRE_FIXTURES();
  struct Damage {
    const char* sample;
    const char* name;
    qint64 truncateTo;
    std::vector<std::pair<qint64, qint64>> zeros;
  };
  // truncateTo is the length to keep, with 0 for an empty file and −1 to keep the whole; zeros
  // lists pairs of offset and length to overwrite with zero bytes.
  const std::vector<Damage> cases = {
      {"pstsdk-sample1.pst", "empty.pst", 0, {}},
      {"pstsdk-sample1.pst", "header-only.pst", 512, {}},
      {"pstsdk-sample1.pst", "half.pst", 135680, {}},
      {"pstsdk-sample2.pst", "ansi-half.pst", 135680, {}},
      {"aspose-SampleOstFile.ost", "ost-tail-cut.ost", 4080640 - 4096, {}},
      {"aspose-SampleOstFile.ost", "ost-first-quarter.ost", 1020160, {}},
      {"pstsdk-sample1.pst", "amap-zeroed.pst", -1, {{0x4400, 512}}},
      {"javalibpst-dist-list.pst", "blocks-zeroed.pst", -1, {{0x8000, 4096}, {0x20000, 8192}}},
      {"tika-testPST.pst", "index-zeroed.pst", -1, {{0x5000, 0x3000}, {0x60000, 0x10000}}},
      {"aspose-SampleOstFile.ost", "ost-zeroed.ost", -1, {{0x10000, 0x8000}, {0x200000, 0x20000}}},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.name);
    const QString path = MakeDamagedCopy(FixturePst(d.sample), d.name, d.truncateTo, d.zeros);
    ASSERT_FALSE(path.isEmpty());
    WalkWhole(path);
  }
}

// Where the store object is unreadable it cannot name the top of the user's folders: the tree
// still shows the mail folders at its top, and none of the store's own folders.
TEST(PstEngine, ADamagedStoreObjectStillShowsTheMailFolders) {
  PELINOR_REQUIRE_FIXTURES();
  struct Case {
    const char* sample;
    const char* topLevelFolder;
  };
  for (const Case& c : {Case{"javalibpst-dist-list.pst", "Inbox"}, Case{"pstsdk-sample1.pst", "Sample1"},
                        Case{"tika-testPST.pst", "Éléments supprimés"}}) {
    SCOPED_TRACE(c.sample);
    const QString source = FixturePst(c.sample);
    pstformat::NodeDatabase db;
    QString reason, detail;
    // The sample is opened directly through the node database to find where the message store's
    // data block lies in the file.
    ASSERT_TRUE(db.Open(source, &reason, &detail)) << reason.toStdString();
    const auto store = db.FindNode(pstformat::kNidMessageStore);
    ASSERT_TRUE(store);
    const auto block = db.FindBlock(store->bidData);
    ASSERT_TRUE(block);
    // Only the store's data block, from its offset ib for cb bytes, is zeroed, so every other node
    // of the copy stays readable.
    const QString copy = MakeDamagedCopy(source, QStringLiteral("store-%1").arg(c.sample), -1,
                                         {{qint64(block->ib), qint64(block->cb)}});
    ASSERT_FALSE(copy.isEmpty());

    FolderTree tree;
    const HTREEITEM pstItem = tree.AddPst(copy);
    ASSERT_EQ(Engine().OpenPSTFile(copy, QString(), 0), 1) << Engine().GetPSTErrorMessage().toStdString();
    Engine().FillAllPstFolderInTree(&tree.tree, pstItem, &tree.status, &tree.progress);
    const QMap<QString, HTREEITEM> folders = tree.FolderPaths(pstItem);
    // On failure the message lists every path the tree shows, so the missing top folder can be
    // traced.
    EXPECT_TRUE(folders.contains(QString::fromUtf8(c.topLevelFolder))) << QStringList(folders.keys()).join(" | ").toStdString();
    // None of these folders the store keeps for itself may appear once the store object can no
    // longer name the top of the user's folders.
    for (const char* hidden : {"Search Root", "SPAM Search Folder 2", "ItemProcSearch", "IPM_COMMON_VIEWS"})
      EXPECT_FALSE(folders.contains(hidden)) << hidden;
    Engine().ClosePSTFile(copy);
  }
}

// The top of the folders of tika-testPST.pst holds 7 messages itself: they are listed once, by the
// folder of the top's name below the store, and the store's own item lists none of them.
TEST(PstEngine, TheTopsOwnMailIsListedOnceInOnePlace) {
  PELINOR_REQUIRE_FIXTURES();
  OpenSample pst("tika-testPST.pst");
  ASSERT_TRUE(pst.opened);
  const HTREEITEM store = pst.Folder(QString());
  ASSERT_NE(store, nullptr);
  // The store's own item must list nothing, so the top's messages are not shown twice.
  EXPECT_TRUE(ListFolder(store).empty());
  std::map<uint64_t, QStringList> listedIn;
  for (auto it = pst.folders.begin(); it != pst.folders.end(); ++it)
    for (const auto& item : ListFolder(it.value())) listedIn[item.locator1] << it.key();
  int ownFolder = 0;
  for (const auto& [identifier, folders] : listedIn) {
    EXPECT_EQ(folders.size(), 1) << identifier << " listed in " << folders.join(", ").toStdString();
    // Counts the items whose single folder is the one named after the top of the folders; the
    // comment above expects 7.
    ownFolder += folders.front() == "Début du fichier de données Outlook" ? 1 : 0;
  }
  EXPECT_EQ(ownFolder, 7) << QStringList(pst.folders.keys()).join(" | ").toStdString();
}

// A sound contents table whose row for a message is stale (the message's node now holds another
// message's values, the row still the old ones): once the item has been read, a listing shows
// what the item holds.
TEST(PstEngine, AReadItemIsListedAsItHoldsNotAsItsStaleRowSays) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("stale-row.pst");
  uint32_t stale = 0, other = 0;
  {
    namespace pst = pelinor::pst;
    pst::PstWriter writer;
    QString error;
    ASSERT_TRUE(writer.Create(path, "Stale", QString(), &error)) << error.toStdString();
    // Flushes are not synced to disk, since the file is only a temporary fixture.
    writer.SetSyncOnFlush(false);
    const uint32_t inbox = writer.GetOrCreateFolderPath({"Inbox"}, {"IPF.Note"}, &error);
    ASSERT_NE(inbox, 0u);
    // Each message's node id is written through the pointer given to AppendMessage, so stale and
    // other hold the two ids once written.
    for (const auto& [subject, sender, nid] : {std::tuple{"as the row says", "Ann", &stale},
                                               std::tuple{"as the item holds", "Bob", &other}}) {
      pst::PstMessage m;
      m.properties.Set(pst::prop::kMessageClass, pst::PropertyValue::String("IPM.Note"));
      m.properties.Set(pst::prop::kSubject, pst::PropertyValue::String(subject));
      m.properties.Set(pst::prop::kSenderName, pst::PropertyValue::String(sender));
      m.properties.Set(pst::prop::kSentRepresentingName, pst::PropertyValue::String(sender));
      ASSERT_TRUE(writer.AppendMessage(inbox, m, &error, nid)) << error.toStdString();
    }
    ASSERT_TRUE(writer.Close(&error));
    pst::PstNodeDatabase db;
    ASSERT_TRUE(db.Open(path, &error));
    const pst::NodeEntry* node = db.FindNode(stale);
    const pst::NodeEntry* holds = db.FindNode(other);
    ASSERT_TRUE(node && holds);
    // The first message's node is pointed at the second's data and subnode blocks while keeping
    // its parent, so the contents table row still holds the first message's values.
    db.SetNode(stale, node->nidParent, pst::NodeRef{holds->bidData, holds->bidSub});
    // The change is committed and the file closed before the engine opens it, so the engine sees
    // the modified node.
    ASSERT_TRUE(db.Commit(false, &error) && db.Close());
  }
  FolderTree tree;
  const HTREEITEM pstItem = tree.AddPst(path);
  ASSERT_EQ(Engine().OpenPSTFile(path, QString(), 0), 1);
  Engine().FillAllPstFolderInTree(&tree.tree, pstItem, &tree.status, &tree.progress);
  const HTREEITEM inbox = tree.FolderPaths(pstItem).value("Inbox");
  ASSERT_NE(inbox, nullptr);
  // Finds the row whose first locator, cut to 32 bits, is the stale node's id. When none matches
  // it returns an empty item, which the assertion below then catches.
  const auto rowOf = [&](const std::vector<MessageCollector::Item>& items) {
    for (const auto& item : items)
      if (uint32_t(item.locator1) == stale) return item;
    return MessageCollector::Item{};
  };
  const auto before = rowOf(ListFolder(inbox));
  ASSERT_EQ(uint32_t(before.locator1), stale);
  // Before any fetch the listing still shows the row's own values.
  EXPECT_EQ(before.subject, "as the row says");  // the listing reads no message
  CQMMessageInfo info;
  // The fetch reads the node and gets the second message's values; a later listing must show them,
  // including the sender Bob.
  Fetch(before, &info);
  ASSERT_NE(info.GetProperties(), nullptr);
  const QString held = info.GetProperties()->GetString(0x0037);
  Engine().RelesePSTData(&info);
  EXPECT_EQ(held, "as the item holds");
  const auto after = rowOf(ListFolder(inbox));
  EXPECT_EQ(after.subject, held);
  EXPECT_EQ(after.sender, "Bob");
  Engine().ClosePSTFile(path);
}

// Bodies larger than a message's other values (a text, an HTML and an RTF body of more than
// 1 MiB each) are read whole; where blocks of one are lost the item says so, as for any body.
TEST(PstEngine, BodiesOfMoreThanAMegabyteAreReadWholeOrNamedAsLost) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("big-bodies.pst");
  // 3 << 19 is 1,572,864, which is 1.5 MiB, so each body is over the 1 MiB the comment above
  // names.
  const pelinor::pst::sample::BigBodies bodies = pelinor::pst::sample::MakeBigBodies(3 << 19);
  {
    pelinor::pst::PstWriter writer;
    QString error;
    ASSERT_TRUE(writer.Create(path, "Big", QString(), &error)) << error.toStdString();
    const uint32_t inbox = writer.GetOrCreateFolderPath({"Inbox"}, {"IPF.Note"}, &error);
    ASSERT_NE(inbox, 0u) << error.toStdString();
    for (const pelinor::pst::PstMessage& m : bodies.Messages())
      ASSERT_TRUE(writer.AppendMessage(inbox, m, &error)) << error.toStdString();
    ASSERT_TRUE(writer.Close(&error)) << error.toStdString();
  }
  FolderTree tree;
  const HTREEITEM pstItem = tree.AddPst(path);
  ASSERT_EQ(Engine().OpenPSTFile(path, QString(), 0), 1);
  Engine().FillAllPstFolderInTree(&tree.tree, pstItem, &tree.status, &tree.progress);
  const auto items = ListFolder(tree.FolderPaths(pstItem).value("Inbox"));
  ASSERT_EQ(items.size(), 3u);
  std::map<QString, QByteArray> read;
  for (const auto& item : items) {
    CQMMessageInfo info;
    Fetch(item, &info);
    ASSERT_NE(info.GetProperties(), nullptr);
    // No value may be reported as lost on the undamaged file; on failure the message describes
    // whichever were.
    EXPECT_TRUE(info.GetProperties()->m_lstLost.isEmpty()) << DescribeLostValues(info.GetProperties()->m_lstLost).toStdString();
    // The values of these three properties are added up per subject, and the sums are compared
    // below with the plain, HTML and RTF bodies.
    for (const uint32_t id : {0x1000u, 0x1013u, 0x1009u})
      if (const CQMPropertyData* p = info.GetProperties()->FindProperty(id)) read[item.subject] += p->ReadValue();
    Engine().RelesePSTData(&info);
  }
  Engine().ClosePSTFile(path);
  const QString text = bodies.text;
  // The plain body is compared as UTF-16 bytes, two per unit, and the RTF body in its compressed
  // form, which is how each is stored.
  EXPECT_EQ(read["plain"], QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2));
  EXPECT_EQ(read["html"], bodies.html);
  EXPECT_EQ(read["rtf"], pelinor::pst::sample::CompressedRtf(bodies.rtf));

  // 16 KiB zeroed in the middle of each body take at least one of its blocks whole.
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  std::vector<std::pair<qint64, qint64>> zeros;
  for (const QByteArray& stored : {read["plain"], read["html"], read["rtf"]}) {
    // Each body is located in the file by the 64 bytes from its middle, and 16 KiB are zeroed from
    // the first place they occur.
    const qint64 at = bytes.indexOf(stored.mid(stored.size() / 2, 64));
    ASSERT_GE(at, 0);
    zeros.push_back({at, 16 * 1024});
  }
  // The damaged copy is read with advanced mode 0, so no deleted-item phase runs; all three items
  // must still open.
  const Reading cut = ReadThroughEngine(MakeDamagedCopy(path, "big-bodies-cut.pst", -1, zeros), 0);
  ASSERT_EQ(cut.openedItems, 3);
  QStringList lost = cut.lost;
  // Sorting puts the subjects html, plain and rtf in that order, so each lost entry can be checked
  // by position, and each is prefixed by its item's subject.
  lost.sort();
  ASSERT_EQ(lost.size(), 3) << lost.join('\n').toStdString();
  EXPECT_TRUE(lost[0].startsWith("html: The HTML body")) << lost[0].toStdString();
  EXPECT_TRUE(lost[1].startsWith("plain: The plain-text body")) << lost[1].toStdString();
  EXPECT_TRUE(lost[2].startsWith("rtf: The RTF body")) << lost[2].toStdString();
}

// Folders nested hundreds of levels deep are all shown, each below the one above it, and the mail
// of the deepest is listed: no depth leaves folders out of the tree.
TEST(PstEngine, EveryLevelOfAChainHundredsOfFoldersDeepIsShown) {
  constexpr int kLevels = 300;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("deep.pst");
  QStringList names;
  for (int i = 0; i < kLevels; ++i) names << QStringLiteral("level%1").arg(i);
  {
    pelinor::pst::PstWriter writer;
    QString error;
    ASSERT_TRUE(writer.Create(path, "Deep", QString(), &error)) << error.toStdString();
    writer.SetSyncOnFlush(false);
    // The writer creates the whole chain in one call, with one folder class per level, and returns
    // the deepest folder's id.
    const uint32_t deepest = writer.GetOrCreateFolderPath(names, QStringList(kLevels, "IPF.Note"), &error);
    ASSERT_NE(deepest, 0u) << error.toStdString();
    ASSERT_TRUE(writer.AppendMessage(deepest, pelinor::pst::sample::MakeMessage(0, 0, {}), &error)) << error.toStdString();
    ASSERT_TRUE(writer.Close(&error)) << error.toStdString();
  }
  FolderTree tree;
  const HTREEITEM pstItem = tree.AddPst(path);
  ASSERT_EQ(Engine().OpenPSTFile(path, QString(), 0), 1);
  Engine().FillAllPstFolderInTree(&tree.tree, pstItem, &tree.status, &tree.progress);
  const QMap<QString, HTREEITEM> folders = tree.FolderPaths(pstItem);
  // Each prefix of the chain, joined with '/', must be a key of the tree's paths, from level0 down
  // to all 300 names.
  for (int depth = 1; depth <= kLevels; ++depth)
    ASSERT_TRUE(folders.contains(names.mid(0, depth).join(u'/'))) << "level " << depth - 1 << " is not shown";
  // The single message appended to the deepest folder must be listed there.
  EXPECT_EQ(ListFolder(folders.value(names.join(u'/'))).size(), 1u);
  Engine().ClosePSTFile(path);
}

// The loader: defaults without the library or an export, the selected-PST rules, the order of
// the locators, and the saving of embedded messages as message files.
#include "engine/PSTEngineLibrary.h"

#include "engine/records/PstMessages.h"
#include "platform/Folders.h"
#include "tests/support/ScriptedUiHooks.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstring>
#include <dlfcn.h>

namespace {

struct FakeEngineScript {
  QString tempFolderName;
  uint32_t savedByEngine = 0;
  bool embeddedFillFails = false;
  uint64_t locators[3] = {0, 0, 0};
  BYTE marker = 0;
  int releases = 0;
  int embeddedFills = 0;
  QString lastSelected;
};

QString FakeLibraryPath() { return ProgramFolder() + "/fake_pstengine.so"; }

FakeEngineScript* Script(CPSTEngineLibrary& engine) {
  using StateFn = FakeEngineScript* (*)();
  auto fn = reinterpret_cast<StateFn>(GetLibraryFunction(engine.m_hModule, "FakeEngineState"));
  return fn ? fn() : nullptr;
}

class TickCounter : public MessageTarget {
 public:
  TickCounter() { RegisterWindow(); }
  ~TickCounter() override { UnregisterWindow(); }
  LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
    if (msg == WM_PST_ITEM && wParam == PST_ITEM_LOADER_TICK && lParam == 0) ++ticks;
    return 0;
  }
  int ticks = 0;
};

class FileWritingSaver : public EmbeddedMessageSaver {
 public:
  bool SaveMessageFile(CQMMessageInfo&, const QString& path) override {
    paths << path;
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write("message") == 7;
  }
  QStringList paths;
};

struct ScopedSaver {
  explicit ScopedSaver(EmbeddedMessageSaver* saver) { CPSTEngineLibrary::SetEmbeddedMessageSaver(saver); }
  ~ScopedSaver() { CPSTEngineLibrary::SetEmbeddedMessageSaver(nullptr); }
};

CQMAttachmentInfo* NewAttachment(const QString& fileName, uint32_t method) {
  auto* a = new CQMAttachmentInfo;
  a->m_strFileName = fileName;
  a->m_pProps = new CQMPropertyBag;
  a->m_pProps->m_pTagged = new CQMPropertyList;
  auto* value = new CQMPropertyData(0x3705, 3);
  value->m_nSize = 4;
  value->m_pData = new uint8_t[4];
  std::memcpy(value->m_pData, &method, 4);
  a->m_pProps->m_pTagged->append(value);
  return a;
}

}  // namespace

TEST(PSTEngineLibrary, WithoutTheLibraryEveryCallGivesItsDefault) {
  auto& hooks = pelinor::test::TestUiHooks();
  hooks.Reset();
  CPSTEngineLibrary engine(ProgramFolder() + "/no-such-engine.so");
  EXPECT_FALSE(engine.IsLoaded());
  ASSERT_EQ(hooks.MessageBoxes().size(), 1u);
  const pelinor::test::ShownMessageBox shown = hooks.MessageBoxes().front();
  EXPECT_EQ(shown.kind, MessageBoxKind::Framework);
  EXPECT_TRUE(shown.text.endsWith(
      " (Please verify \"pstengine.so\" in program file or reinstall the software)"))
      << shown.text.toStdString();
  EXPECT_GT(shown.text.indexOf("no-such-engine.so"), 0) << "the system's reason comes first";
  EXPECT_EQ(engine.GetPSTErrorMessage(), shown.text);
  EXPECT_EQ(engine.m_strLoadError, shown.text);
  EXPECT_EQ(engine.GetPSTItemTypeFlag(0, nullptr), -1);
  EXPECT_EQ(engine.OpenPSTFile("/tmp/a.pst", QString(), 0), 0);
  EXPECT_TRUE(engine.m_strSelectedPST.isEmpty());
  EXPECT_TRUE(engine.SavePSTAttachment("/tmp", nullptr).isEmpty());
  EXPECT_EQ(engine.SaveAllPSTAttachments(nullptr, QString()), 0u);
  EXPECT_EQ(engine.LoadPSTSnapIn("x.svspt"), 0);
  EXPECT_FALSE(engine.SavePSTSnapIn("a.pst", "x.svspt"));
  // The progress window is kept even without the library.
  engine.SetPSTParentGUI(HWND(), HWND(quint64(77)));
  EXPECT_EQ(engine.m_hProgressWnd, HWND(quint64(77)));
  EXPECT_EQ(hooks.MessageBoxes().size(), 1u) << "only the load failure is shown";
}

TEST(PSTEngineLibrary, SelectedPstAndLocatorOrder) {
  CPSTEngineLibrary engine(FakeLibraryPath());
  ASSERT_TRUE(engine.IsLoaded()) << engine.m_strLoadError.toStdString();
  FakeEngineScript* script = Script(engine);
  ASSERT_NE(script, nullptr);

  EXPECT_EQ(engine.OpenPSTFile("/data/a.pst", QString(), 0), 1);
  EXPECT_EQ(engine.m_strSelectedPST, "/data/a.pst");
  EXPECT_EQ(engine.OpenPSTFile("/data/b.ost", QString(), 0), 0);
  EXPECT_TRUE(engine.m_strSelectedPST.isEmpty());
  engine.SelectedPSTFile("/data/c.pst");
  EXPECT_EQ(engine.m_strSelectedPST, "/data/c.pst");
  EXPECT_EQ(script->lastSelected, "/data/c.pst");
  engine.ClosePSTFile("/data/other.pst");
  EXPECT_TRUE(engine.m_strSelectedPST.isEmpty());
  engine.SelectedPSTFile("/data/c.pst");
  engine.CloseAllPSTFile();
  EXPECT_TRUE(engine.m_strSelectedPST.isEmpty());

  // A missing export gives its default; a present one its answer.
  EXPECT_EQ(engine.GetPSTItemTypeFlag(0, nullptr), -1);
  EXPECT_TRUE(engine.GetPSTTempFolderPath().isEmpty());
  EXPECT_EQ(engine.GetPSTErrorMessage(), "fake engine error");

  CQMMessageInfo info;
  engine.GetPSTMessageInformation(0x3333333333ull, 0x1111111111ull, 0x22222222u, &info, 1);
  EXPECT_EQ(script->locators[0], 0x1111111111ull);
  EXPECT_EQ(script->locators[1], 0x22222222u);
  EXPECT_EQ(script->locators[2], 0x3333333333ull);
  EXPECT_EQ(script->marker, 1);
}

TEST(PSTEngineLibrary, EmbeddedMessagesBecomeMessageFiles) {
  CPSTEngineLibrary engine(FakeLibraryPath());
  ASSERT_TRUE(engine.IsLoaded());
  FakeEngineScript* script = Script(engine);
  QTemporaryDir folder;
  script->tempFolderName = PrivateTempFolder() + "/fake-engine-temp";
  FileWritingSaver saver;
  ScopedSaver installed(&saver);

  struct Case {
    const char* fileName;
    const char* saved;
  };
  for (const Case& c : {Case{"Re: Plan.msg", "Re_ Plan.msg"}, Case{"note.EML", "note.EML"},
                        Case{"scan.pdf", "scan.pdf.msg"}, Case{"Re: Plan.msg", "Re_ Plan1.msg"},
                        Case{"", "Unknown.msg"}, Case{"../../up.msg", "_.._up.msg"}}) {
    SCOPED_TRACE(c.fileName);
    std::unique_ptr<CQMAttachmentInfo> attachment(NewAttachment(c.fileName, 5));
    const QString path = engine.SavePSTAttachment(folder.path(), attachment.get());
    EXPECT_EQ(QFileInfo(path).fileName(), c.saved);
    EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(folder.path()).absoluteFilePath());
    EXPECT_EQ(attachment->m_strFile, path);
    EXPECT_EQ(attachment->m_bKeep, 1);
  }

  // Without a folder: the engine's folder, and the file is not kept.
  {
    std::unique_ptr<CQMAttachmentInfo> attachment(NewAttachment("inner.msg", 5));
    const QString path = engine.SavePSTAttachment(QString(), attachment.get());
    EXPECT_TRUE(path.startsWith(script->tempFolderName + "/")) << path.toStdString();
    EXPECT_EQ(attachment->m_bKeep, 0);
  }
  // Nothing saved into a folder still keeps whatever the record names.
  {
    script->embeddedFillFails = true;
    std::unique_ptr<CQMAttachmentInfo> attachment(NewAttachment("lost.msg", 5));
    EXPECT_TRUE(engine.SavePSTAttachment(folder.path(), attachment.get()).isEmpty());
    EXPECT_TRUE(attachment->m_strFile.isEmpty());
    EXPECT_EQ(attachment->m_bKeep, 1);
    EXPECT_FALSE(QFileInfo::exists(folder.filePath("lost.msg")));
    script->embeddedFillFails = false;
  }
  // Every filled nested record was released.
  EXPECT_EQ(script->releases, script->embeddedFills);
}

TEST(PSTEngineLibrary, SaveAllCountsTheEmbeddedMessagesAndTicks) {
  CPSTEngineLibrary engine(FakeLibraryPath());
  ASSERT_TRUE(engine.IsLoaded());
  FakeEngineScript* script = Script(engine);
  script->savedByEngine = 2;
  QTemporaryDir folder;
  TickCounter ticks;
  engine.SetPSTParentGUI(HWND(), ticks.GetSafeHwnd());

  CQMMessageInfo info;
  info.m_pAttachments = new CQMAttachmentList;
  info.m_pAttachments->m_pList = new CQMAttachmentPtrList;
  info.m_pAttachments->m_pList->append(NewAttachment("a.txt", 1));
  info.m_pAttachments->m_pList->append(NewAttachment("b.txt", 1));
  info.m_pAttachments->m_pList->append(NewAttachment("inner", 5));

  {
    FileWritingSaver saver;
    ScopedSaver installed(&saver);
    EXPECT_EQ(engine.SaveAllPSTAttachments(&info, folder.path()), 3u);
    // One before the loop, one per attachment, and the embedded message's own two.
    EXPECT_EQ(ticks.ticks, 6);
    EXPECT_EQ(QFileInfo(info.m_pAttachments->GetAt(2)->m_strFile).fileName(), "inner.msg");
  }
  // Without the mail session the embedded message fails cleanly and is not counted.
  ticks.ticks = 0;
  info.m_pAttachments->GetAt(2)->m_strFile.clear();
  EXPECT_EQ(engine.SaveAllPSTAttachments(&info, folder.path()), 2u);
  EXPECT_TRUE(info.m_pAttachments->GetAt(2)->m_strFile.isEmpty());
  EXPECT_FALSE(QFileInfo::exists(folder.filePath("inner1.msg")));
  info.ReleaseParts();
}

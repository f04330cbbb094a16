// A stand-in engine library for the loader's tests: records what the loader hands over and
// answers from a script the test sets through FakeEngineState().
#include "engine/records/QMRecords.h"
#include "platform/Controls.h"
#include "platform/WinTypes.h"
#include "platform/Window.h"

#include <QDir>
#include <QString>
#include <cstdint>

struct FakeEngineScript {
  QString tempFolderName;
  uint32_t savedByEngine = 0;  // SaveAllPSTAttachments' own count
  bool embeddedFillFails = false;
  // What the loader passed on.
  uint64_t locators[3] = {0, 0, 0};
  BYTE marker = 0;
  int releases = 0;
  int embeddedFills = 0;
  QString lastSelected;
};

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

FAKE_EXPORT FakeEngineScript* FakeEngineState() {
  static FakeEngineScript script;
  return &script;
}

FAKE_EXPORT BYTE OpenPSTFile(QString path, QString, BYTE) { return path.endsWith(".pst") ? 1 : 0; }
FAKE_EXPORT BYTE ClosePSTFile(QString) { return 1; }
FAKE_EXPORT void CloseAllPSTFile() {}
FAKE_EXPORT void SelectedPSTFile(QString path) { FakeEngineState()->lastSelected = path; }
FAKE_EXPORT QString GetPSTErrorMessage() { return QStringLiteral("fake engine error"); }
FAKE_EXPORT void GetPSTMessageInformation(uint64_t l1, uint32_t l2, uint64_t l3, CQMMessageInfo*,
                                          BYTE marker) {
  FakeEngineState()->locators[0] = l1;
  FakeEngineState()->locators[1] = l2;
  FakeEngineState()->locators[2] = l3;
  FakeEngineState()->marker = marker;
}
FAKE_EXPORT void RelesePSTData(CQMMessageInfo* info) {
  ++FakeEngineState()->releases;
  if (info) info->ReleaseParts();
}
FAKE_EXPORT QString SavePSTAttachment(QString, CQMAttachmentInfo*) { return QString(); }
FAKE_EXPORT uint32_t SaveAllPSTAttachments(CQMMessageInfo*, QString) {
  return FakeEngineState()->savedByEngine;
}
FAKE_EXPORT BYTE GetPSTEmbededAttachmentInfo(CQMAttachmentInfo*, CQMMessageInfo* nested) {
  ++FakeEngineState()->embeddedFills;
  if (FakeEngineState()->embeddedFillFails) return 0;
  nested->m_pProps = new CQMPropertyBag;
  return 1;
}
FAKE_EXPORT void SetPSTAttachmentDataTime(CQMAttachmentInfo*) {}
FAKE_EXPORT QString GetPSTTempFolderName() {
  QDir().mkpath(FakeEngineState()->tempFolderName);
  return FakeEngineState()->tempFolderName;
}

#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class CQMMessageInfo;
class CQMAttachmentInfo;
class CPSTEngineLibrary;

// Where the attachment tab gets the message of the item list's selected row when the user
// opens or saves attachments: the tab never reuses the record it was filled from.
class AttachmentSource {
public:
  virtual ~AttachmentSource() = default;
  // A freshly fetched record of the selected row; null without a row or an engine.
  virtual std::unique_ptr<CQMMessageInfo> FetchSelectedMessage() = 0;
  // Saves one attachment of the last fetched record into folder; the saved file's path, empty on
  // failure. Called from a worker thread when many attachments are saved.
  virtual QString SaveAttachment(const QString& folder, CQMAttachmentInfo* attachment) = 0;
  // True when the last SaveAttachment wrote only the part of the data that could be read.
  virtual bool LastSaveIncomplete() const { return false; }
  // Gives the record's engine data back before the record is destroyed.
  virtual void ReleaseMessage(CQMMessageInfo* record) = 0;
  // Folder under which the opened attachment is kept.
  virtual QString TempFolder() = 0;
};

// The item list row's locators as the engine takes them.
struct SelectedItemLocators {
  std::uint64_t locator1 = 0;
  std::uint32_t locator2 = 0;
  std::uint64_t locator3 = 0;
  std::uint8_t marker = 0;
};

// Reads the selected row (false when none) and the engine of the current PST (null when none).
using SelectedItemReader = std::function<bool(SelectedItemLocators&)>;
using EngineProvider = std::function<CPSTEngineLibrary*()>;

class EngineAttachmentSource : public AttachmentSource {
public:
  EngineAttachmentSource(EngineProvider engine, SelectedItemReader selectedItem);

  std::unique_ptr<CQMMessageInfo> FetchSelectedMessage() override;
  QString SaveAttachment(const QString& folder, CQMAttachmentInfo* attachment) override;
  bool LastSaveIncomplete() const override { return m_lastSaveIncomplete; }
  void ReleaseMessage(CQMMessageInfo* record) override;
  QString TempFolder() override;

private:
  EngineProvider m_engine;
  SelectedItemReader m_selectedItem;
  CPSTEngineLibrary* m_fetchedFrom = nullptr;
  std::atomic<bool> m_lastSaveIncomplete{false};
};

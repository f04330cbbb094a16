#pragma once
// Writes a new Unicode personal folders file, or adds to an existing one: the store with its
// standard folders, folders made by path with their container class, and messages with their
// recipients, attachments and named properties. The file grows while messages are appended; every Flush() leaves a complete file.
// All operations may be called from several threads.

#include "companions/pstformat/OpenRefusal.h"
#include "companions/pstformat/PropertyBag.h"
#include "companions/pstformat/WriteFailure.h"

#include <QString>
#include <vector>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <mutex>

namespace pelinor::pst {

class PstWriter {
 public:
  PstWriter();
  ~PstWriter();
  PstWriter(const PstWriter&) = delete;
  PstWriter& operator=(const PstWriter&) = delete;

  // Makes the file (replacing one at the path) with the store's display name and, when not
  // empty, its password; the new store is flushed at once. Here and below, *failure says what kind
  // of failure a false or empty result was (a full disk or quota, or another).
  bool Create(const QString& path, const QString& displayName, const QString& password, QString* error,
              WriteFailure* failure = nullptr);
  // Opens an existing Unicode PST to add folders and messages to it; one with a password only
  // with that password. ANSI PSTs and OSTs are refused with the reason and left untouched.
  // What was in the file stays readable whatever happens: new data goes to free space and the
  // file's roots change last, at each flush. *refusal says why a file was not opened.
  bool Open(const QString& path, const QString& password, QString* error, OpenRefusal* refusal = nullptr);
  bool IsOpen() const;
  QString DisplayName() const;

  // Folder ids: the store's root, its top of personal folders and its deleted items.
  std::uint32_t RootFolder() const;
  std::uint32_t TopOfPersonalFolders() const;
  std::uint32_t DeletedItemsFolder() const;

  // Every folder of the store below the root (the root included), parents before children.
  struct FolderInfo {
    std::uint32_t nid = 0;
    std::uint32_t parent = 0;
    QString name;
    QString containerClass;
  };
  std::vector<FolderInfo> Folders() const;

  // A sub-folder by name (letter case ignored), or 0.
  std::uint32_t FindFolder(std::uint32_t parent, const QString& name) const;
  // A new sub-folder; 0 with an error text when the parent is unknown or the name empty.
  std::uint32_t CreateFolder(std::uint32_t parent, const QString& name, const QString& containerClass, QString* error);
  // Finds or makes each level of a path below the top of personal folders; `classes` holds the
  // container class of each level (missing or empty entries leave the class unset).
  std::uint32_t GetOrCreateFolderPath(const QStringList& names, const QStringList& classes, QString* error);

  // Writes one message into a folder at once; it is part of the file from the next flush on.
  // The same as AppendPrepared(folder, Prepare(message), ...).
  bool AppendMessage(std::uint32_t folder, const PstMessage& message, QString* error, std::uint32_t* nid = nullptr);

  // A message built into the nodes it becomes in the file (properties, recipient and attachment
  // tables, attachments, embedded messages), its blocks already encoded.
  class PreparedMessage {
   public:
    PreparedMessage();
    ~PreparedMessage();
    PreparedMessage(PreparedMessage&&) noexcept;
    PreparedMessage& operator=(PreparedMessage&&) noexcept;
    // What its blocks take in the file.
    std::uint64_t Bytes() const;

   private:
    friend class PstWriter;
    struct Image;
    std::unique_ptr<Image> m_image;
  };
  // Builds a message for this file without holding it, so that writer threads build theirs side
  // by side; only named properties new to the file are registered under a lock of their own.
  // Not to be called while Create() or Open() runs.
  PreparedMessage Prepare(const PstMessage& message);
  // Writes a prepared message into a folder: only here is the file held, to give the message its
  // node and block ids and space and to write it. One prepared for another file is refused.
  bool AppendPrepared(std::uint32_t folder, PreparedMessage&& message, QString* error, std::uint32_t* nid = nullptr);

  // A prepared message with its node, block ids and space given and its row in the folder, whose
  // bytes are still to be written by WritePlaced(). One let go of unwritten is written then.
  class PlacedMessage {
   public:
    PlacedMessage();
    ~PlacedMessage();
    PlacedMessage(PlacedMessage&&) noexcept;
    PlacedMessage& operator=(PlacedMessage&&) noexcept;
    explicit operator bool() const { return static_cast<bool>(m_blocks); }

   private:
    friend class PstWriter;
    struct Blocks;
    std::unique_ptr<Blocks> m_blocks;
  };
  // The part of AppendPrepared() that holds the file; an empty result (with the error) on failure.
  PlacedMessage Place(std::uint32_t folder, PreparedMessage&& message, QString* error, std::uint32_t* nid = nullptr,
                      WriteFailure* failure = nullptr);
  // Writes a placed message's bytes without holding the file, beside other writers' messages;
  // a flush or close waits for every placed message to be written.
  static bool WritePlaced(PlacedMessage&& message, QString* error, WriteFailure* failure = nullptr);
  std::uint64_t MessageCount(std::uint32_t folder) const;

  // Makes the file complete up to here: folder properties and tables, the name map, the
  // B-trees, allocation maps and header. Its cost grows with what changed since the last flush:
  // contents tables gain the new rows and share the rest; the replaced blocks are freed.
  bool Flush(QString* error, WriteFailure* failure = nullptr);
  // Puts the messages written so far on the disk while other writers go on, so that the next
  // Flush() has little left to wait for; nothing when flushes do not sync.
  void SyncWritten();
  // Flushes and closes the file.
  bool Close(QString* error);

  // The store's record key (16 bytes) and the entry identifier of a folder or message node.
  QByteArray RecordKey() const;
  QByteArray EntryId(std::uint32_t nid) const;

  // Current size of the file on disk.
  std::uint64_t FileSize() const;
  // What the file would measure, at most, once `bytes` more were placed in it (see
  // PstNodeDatabase::SizeAfterAdding); the same for a file that measured eof and used up to used.
  std::uint64_t SizeAfterAdding(std::uint64_t bytes) const;
  static std::uint64_t SizeAfterAdding(std::uint64_t bytes, std::uint64_t eof, std::uint64_t used);
  // Where the file's next new space begins, short of its holes.
  std::uint64_t UsedEnd() const;
  // Whether each flush waits for the data to reach the disk (on by default); it holds for the
  // files created or opened after it too.
  void SetSyncOnFlush(bool sync);

 private:
  class Impl;
  // Forgets the file's state for a new file, keeping the writer's settings.
  void ResetFile();
  mutable std::recursive_mutex m_mutex;  // the writer threads of one export share a file
  std::unique_ptr<Impl> d;
};

}  // namespace pelinor::pst

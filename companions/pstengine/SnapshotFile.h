#pragma once
// Recovery snapshots (".svspt"): the 60-byte header the program reads, the PST path and a
// second text, then the engine's body: what the deleted-item scan found, stored whole, so a
// reload shows the recovered items without scanning again. Attachment data is copied in and
// out a chunk at a time; a loaded snapshot keeps it in the file.

#include "companions/pstengine/MessageContent.h"

#include <QString>
#include <functional>

namespace pstengine {

struct SnapshotItem {
  ItemSource source = ItemSource::Recovered;
  uint32_t identifier = 0;
  int index = 0;
  std::shared_ptr<MessageContent> content;
};

struct Snapshot {
  QString pstPath;  // a relative path read from a snapshot is taken from the snapshot's folder
  qint64 pstSize = 0;
  // What else tells the PST it was made from from another file or a later state of it: its
  // modification time (ms since 1970; -1 where unknown) and the hash of its header and index root
  // pages (empty in snapshots older than them).
  qint64 pstModified = -1;
  QByteArray pstFingerprint;
  bool advanced = false;
  bool scanSkipped = false;  // advanced, but the user skipped the deleted-item scan
  std::vector<SnapshotItem> items;
};

constexpr int kSnapshotHeaderSize = 60;
// The second text of the header, naming our body's layout.
inline const QString kSnapshotKind = QStringLiteral("Pelinor PST snapshot 1");

// Items without content get it from contentOf, one at a time while they are written, so that
// no more than one item's content is held at once; attachment data left in a file comes
// through openData.
using SnapshotContentSource = std::function<std::shared_ptr<MessageContent>(const SnapshotItem&)>;
bool WriteSnapshot(const QString& path, const Snapshot& snapshot, QString* error,
                   const SnapshotContentSource& contentOf = {},
                   const AttachmentOpener& openData = {});
bool ReadSnapshot(const QString& path, Snapshot* snapshot, QString* error);

}  // namespace pstengine

#pragma once
// What tells one file's content at a path from another's: a file replaced at the path (a new
// inode) or written since (size or change time) gives a different identity.

#include <QString>
#include <QtGlobal>

struct FileIdentity {
  quint64 device = 0;
  quint64 inode = 0;
  qint64 size = 0;
  qint64 changedNs = 0;  // last change of the content or the inode, in nanoseconds
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at path (links followed); all zero when it cannot be read.
FileIdentity FileIdentityOf(const QString& path);

// Whether the two paths name one file (same device and inode, links followed); false when
// either cannot be read.
bool IsSameFile(const QString& a, const QString& b);

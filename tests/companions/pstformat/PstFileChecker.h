#pragma once
// Checks the structure of a PST file byte by byte: header and page checksums, B-tree pages,
// block trailers, allocation maps against what the B-trees use, every block referenced exactly
// once, and each folder's hierarchy and contents tables against the nodes that name the folder
// as their parent. Returns the problems found (empty when the file is sound).

#include <QString>
#include <QStringList>

namespace pelinor::pst::checker {

// `complete` false is for a file whose writer was stopped: the file may then be longer than its
// header says and its allocation maps may be marked for rebuilding (they are checked when not).
QStringList CheckFile(const QString& path, bool complete = true);

}  // namespace pelinor::pst::checker

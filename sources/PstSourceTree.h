#pragma once
// Questions about the open PST sources that the folder tree answers: each open PST is one
// top-level item whose text is its path.

#include "platform/Controls.h"

#include <QString>

// The top-level item whose text names the same path (exact comparison: file names are
// case-sensitive), or null.
HTREEITEM FindPstRoot(const TreeControl& tree, const QString& path);

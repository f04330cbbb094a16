#pragma once
// Names that a tree or list cell cuts short (folder names, senders, subjects) show in full as
// the cell's tooltip, as plain text whatever they contain and as the cell shows them (ShownName).

#include <QString>

class QAbstractItemView;
class QFontMetrics;
class QModelIndex;
class QTreeView;

// Installs the tooltip on view; the view owns what is installed.
void InstallElidedTextToolTips(QAbstractItemView* view);

// A path as it fits in width pixels: whole when it fits; else its file name stays whole and the
// folder part before it is cut in the middle ("/home/…/archives/mail.pst").
QString ElidePathKeepingName(const QString& path, const QFontMetrics& metrics, int width);

// The top items of view (the open files, named by their paths) are shown that way; every item
// shows its text as a name (util/ShownNameDelegate.h).
void ShowTopItemsAsPaths(QTreeView* view);
// The text a top item of view shows at its present width.
QString ShownPathText(const QTreeView* view, const QModelIndex& index);

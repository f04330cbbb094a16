#pragma once
// Names that a tree or list cell cuts short (folder names, senders, subjects) show in full as
// the cell's tooltip, as plain text whatever they contain.

class QAbstractItemView;

// Installs the tooltip on view; the view owns what is installed.
void InstallElidedTextToolTips(QAbstractItemView* view);

#pragma once
// The pictures of the folder tree and the item list, drawn by the program itself.

#include <QIcon>
#include <QList>

// Sixteen folder-kind images, 16 by 16, indexed by the kind the engine gives a folder.
const QList<QIcon>& FolderImages();
// Nineteen row images of the item list, 16 by 16.
const QList<QIcon>& ItemRowImages();
// Four header images of the item list, 12 by 13: a page, an exclamation mark, a paper clip,
// a flag.
const QList<QIcon>& ItemHeaderImages();

#include "sources/PstSourceTree.h"

#include "sources/DiskSearch.h"

HTREEITEM FindPstRoot(const TreeControl& tree, const QString& path)
{
    if (path.isEmpty())
        return nullptr;
    for (HTREEITEM root = tree.GetChildItem(TVI_ROOT); root; root = tree.GetNextSiblingItem(root))
        if (IsSamePath(tree.GetItemText(root), path))
            return root;
    return nullptr;
}

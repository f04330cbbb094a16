#include "tests/sources/FakeEngine.h"

namespace {
FakeEngineScript g_script;
}

extern "C" {

FakeEngineScript* FakeEngineScriptInstance()
{
    return &g_script;
}

BYTE OpenPSTFile(QString path, QString, BYTE)
{
    const BYTE opened = g_script.open ? g_script.open(path) : 0;
    g_script.lastError = opened ? QString() : g_script.error;
    return opened;
}

BYTE ClosePSTFile(QString path)
{
    std::lock_guard<std::mutex> lock(g_script.mutex);
    g_script.closed << path;
    return 1;
}

void CloseAllPSTFile() {}

QString GetPSTErrorMessage()
{
    return g_script.lastError;
}

void SetPSTParentGUI(HWND items, HWND progress)
{
    g_script.itemWindow = items;
    g_script.progressWindow = progress;
}

void SetPSTStopProcessFlag(std::int32_t state)
{
    std::lock_guard<std::mutex> lock(g_script.mutex);
    g_script.stopFlags.push_back(state);
}

void FillAllPstFolderInTree(TreeControl* tree, HTREEITEM parent, StaticText* status, ProgressBar* progress)
{
    g_script.lastError.clear();
    if (g_script.fill)
        g_script.fill(tree, parent, status, progress);
}

void GetAllPSTItemFromFolder(HTREEITEM folder)
{
    g_script.lastError.clear();
    if (g_script.list)
        g_script.list(folder);
}

}  // extern "C"

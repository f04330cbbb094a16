#pragma once
// A scripted stand-in for the PST engine library, loaded through the real engine loader, so
// the progress dialogs can be driven through exact sequences of engine behaviour.

#include "platform/Controls.h"
#include "platform/Window.h"
#include "platform/WinTypes.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <vector>

struct FakeEngineScript
{
    std::function<BYTE(const QString& path)> open;
    std::function<void(TreeControl*, HTREEITEM, StaticText*, ProgressBar*)> fill;
    std::function<void(HTREEITEM)> list;
    QString error = QStringLiteral("The file is damaged beyond repair");  // of a failed open
    // What GetPSTErrorMessage answers: set by each call (open, fill, list); fill and list
    // scripts may set it.
    QString lastError;

    HWND itemWindow;
    HWND progressWindow;

    std::mutex mutex;
    std::vector<int> stopFlags;
    QStringList closed;

    int LastStopFlag()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return stopFlags.empty() ? -1 : stopFlags.back();
    }
    void Reset()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = nullptr;
        fill = nullptr;
        list = nullptr;
        lastError.clear();
        stopFlags.clear();
        closed.clear();
    }
};

// The script inside the loaded fake library.
FakeEngineScript* FakeEngineScriptOf(void* libraryHandle);

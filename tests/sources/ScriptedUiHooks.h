/*
 * A UiHooks double that installs itself in its constructor through SetUiHooks and puts the
 * previous hooks back in its destructor, so nested instances must be destroyed in reverse order of
 * creation. Message boxes are appended to shown and answered from answers, then by a default; file
 * and folder choosers pop one queued answer each and record the filter or title they were given.
 */
#pragma once
// Answers the dialogs' questions from queues and records what was shown.

#include "platform/UiHooks.h"

#include <QDialog>
#include <QStringList>

#include <deque>
#include <functional>

struct ShownMessage
{
    QString text;
    QString caption;
    UINT type = 0;
    MessageBoxKind kind = MessageBoxKind::Kit;
};

class ScriptedUiHooks : public UiHooks
{
public:
    // SetUiHooks returns the hooks it replaces; keeping them here lets the destructor restore
    // exactly that value.
    ScriptedUiHooks() { m_previous = SetUiHooks(this); }
    ~ScriptedUiHooks() override { SetUiHooks(m_previous); }

    int ShowMessageBox(MessageBoxKind kind, const QString& text, const QString& caption, UINT type) override
    {
        shown.push_back({text, caption, type, kind});
        if (onMessage)
            onMessage(text);
        // With the queue empty, only the low four bits of type are checked: MB_YESNO |
        // MB_ICONQUESTION gives IDNO, anything else gives IDOK.
        if (answers.empty())
            return (type & 0xF) == MB_YESNO ? IDNO : IDOK;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }
    int RunDialog(QDialog& dialog) override
    {
        // Without a runDialog callback the dialog is never shown and reads as cancelled.
        return runDialog ? runDialog(dialog) : IDCANCEL;
    }
    QStringList AskOpenFiles(const QString&, const QString& filter, bool) override
    {
        lastFilter = filter;
        QStringList out;
        // An empty queue yields an empty list, which a dialog sees as a cancelled chooser.
        if (!openFiles.empty()) {
            out = openFiles.front();
            openFiles.pop_front();
        }
        return out;
    }
    QString AskFolder(const QString& title, const QString&) override
    {
        folderTitles << title;
        QString out;
        if (!folders.empty()) {
            out = folders.front();
            folders.pop_front();
        }
        return out;
    }

    QStringList Texts() const
    {
        QStringList out;
        for (const ShownMessage& m : shown)
            out << m.text;
        return out;
    }

    std::deque<int> answers;
    std::deque<QStringList> openFiles;
    std::deque<QString> folders;
    std::function<int(QDialog&)> runDialog;
    std::function<void(const QString&)> onMessage;
    std::vector<ShownMessage> shown;
    QStringList folderTitles;
    QString lastFilter;

private:
    UiHooks* m_previous = nullptr;
};

#pragma once
// Opening a file or a web address with the application the desktop associates with it.

#include <QString>

// Goes through the UiHooks; false with a reason in *error when nothing opened the file.
bool ShellOpen(const QString& path, QString* error);

// Hands a file path or a web address to the desktop's opener (xdg-open) and checks its answer:
// false, with what the opener said in *error, when it could not open it. An opener that is still
// running after a while has started the application itself, which is a success.
bool OpenWithDesktop(const QString& target, QString* error);

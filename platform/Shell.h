#pragma once
// Opening a file with the application associated with it.

#include <QString>

// Goes through the UiHooks; false with a reason in *error when nothing opened the file.
bool ShellOpen(const QString& path, QString* error);

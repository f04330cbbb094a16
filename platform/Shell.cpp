#include "platform/Shell.h"

#include "platform/UiHooks.h"

bool ShellOpen(const QString& path, QString* error) {
  bool opened = false;
  QString reason;
  RunOnGuiThread([&] { opened = CurrentUiHooks().ShellOpen(path, &reason); });
  if (!opened && error) *error = reason;
  return opened;
}

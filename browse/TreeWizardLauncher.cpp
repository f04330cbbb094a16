#include "browse/TreeWizardLauncher.h"

#include <QHash>

namespace {
QHash<UINT, TreeWizardLauncher>& Launchers() {
  static QHash<UINT, TreeWizardLauncher> launchers;
  return launchers;
}
}  // namespace

void SetTreeWizardLauncher(UINT command, TreeWizardLauncher launcher) {
  if (launcher) Launchers().insert(command, std::move(launcher));
  else Launchers().remove(command);
}

bool LaunchTreeWizard(UINT command) {
  const TreeWizardLauncher launcher = Launchers().value(command);
  if (!launcher) return false;
  launcher();
  return true;
}

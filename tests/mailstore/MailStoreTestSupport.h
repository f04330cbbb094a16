#pragma once
// Helpers of the mail-store tests: the MAPI stand-in made ready, source items as the mail
// library makes them, a window that records desktop alerts.

#include "companions/mapi/objects/MapiMessage.h"
#include "platform/Window.h"
#include "platform/automation/DispatchDriver.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace mailstore::test {

// Registers the stand-in's classes, clears its faults, calls and profiles.
void ResetStandIn();

// A message with a subject, a message id, two recipients, a file attachment and an embedded one.
mapi::MapiMessage SampleMessage(const QString& subject, const QString& messageId = QString());

// A mail item holding message, made in the mail library's temporary store.
DispatchDriver SourceItem(const mapi::MapiMessage& message);

// The PST files in the user's temporary folder.
QStringList TempPstFiles();

// Names of the profiles the stand-in holds.
QStringList ProfileNames();

// Records every WM_DESKTOP_ALERT (code and text) it is sent; onAlert runs after each.
class AlertWindow : public MessageTarget {
 public:
  AlertWindow() { RegisterWindow(); }
  ~AlertWindow() override { UnregisterWindow(); }
  LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

  std::vector<std::pair<WPARAM, QString>> alerts;
  std::function<void()> onAlert;
};

}  // namespace mailstore::test

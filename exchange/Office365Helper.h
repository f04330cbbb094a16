#pragma once
// The Office 365 lister helper program, o365list, run as this process's child. Commands go over
// a local socket in a private folder of ours (mode 0700) and are sent only to our own child
// (the peer's process id is checked); each call blocks until the helper has handled it. A helper
// serves the listings of a page until the page goes away and ends it; it ends by itself when the
// program ends.

#include <QString>
#include <mutex>
#include <sys/types.h>

class COffice365Helper {
 public:
  static COffice365Helper& Instance();

  // The program file in the program folder.
  static QString ProgramPath();

  bool IsRunning();
  // Starts the helper and waits for its socket (about 5 seconds); false when it does not come.
  // The helper is told this process's settings file, whose Office 365 settings it then reads.
  bool Start();
  // Sends one command and waits for the helper's answer; false when it cannot be sent. The
  // sign-in request of kConnect follows its frame on the socket (its length is the frame's value).
  bool Send(int code, const QByteArray& request = QByteArray());
  // The private folder of the output file.
  QString Folder();
  // Ends the helper and waits for it (a few seconds at most): nothing of it is left running.
  void End();

 private:
  COffice365Helper() = default;
  int ConnectToHelper();

  std::mutex m_lock;
  pid_t m_pid = 0;
  QString m_folder;
  QString m_socketPath;
};

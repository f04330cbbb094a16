#pragma once
// The helper's side of the command channel: a local socket in the program's private folder,
// open only to processes of the same user; each command is answered once it has been handled.

#include "companions/o365list/GraphLister.h"

#include <QLocalServer>
#include <QObject>

class QLocalSocket;

namespace o365 {

class CommandServer : public QObject {
  Q_OBJECT

 public:
  CommandServer(const QString& socketPath, const QString& folder, QObject* parent = nullptr);
  bool Listen(QString* error);

 private:
  void Accept();
  void Handle(QLocalSocket* connection, int32_t code, QByteArray& request);
  void Answer(QLocalSocket* socket);
  bool WriteOutput(const QString& content);

  QString m_socketPath;
  QString m_folder;
  QLocalServer m_server;
  GraphLister m_lister;
};

}  // namespace o365

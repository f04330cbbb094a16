#include "companions/o365list/CommandServer.h"

#include "companions/o365list/HelperProtocol.h"

#include <QFile>
#include <QLocalSocket>
#include <QPointer>
#include <QSaveFile>
#include <QtEndian>

#include <sys/socket.h>
#include <unistd.h>

namespace o365 {

namespace {
bool PeerIsSameUser(qintptr descriptor) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  return getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials,
                    &length) == 0 &&
         credentials.uid == getuid();
}

// The request file: four lines (address, password or access token, server address, method:
// "Basic" for a password, "Bearer" for a token), one byte per character, each line ending in
// CR CR LF.
QStringList ReadRequest(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QString text = QString::fromLatin1(file.readAll());
  text.replace("\r\r\n", "\n").replace("\r\n", "\n");
  return text.split('\n');
}
}  // namespace

CommandServer::CommandServer(const QString& socketPath, const QString& folder, QObject* parent)
    : QObject(parent), m_socketPath(socketPath), m_folder(folder) {
  connect(&m_server, &QLocalServer::newConnection, this, &CommandServer::Accept);
}

bool CommandServer::Listen(QString* error) {
  m_server.setSocketOptions(QLocalServer::UserAccessOption);
  if (m_server.listen(m_socketPath)) return true;
  *error = m_server.errorString();
  return false;
}

void CommandServer::Accept() {
  while (QLocalSocket* socket = m_server.nextPendingConnection()) {
    if (!PeerIsSameUser(socket->socketDescriptor())) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      while (socket->bytesAvailable() >= 8) {
        const QByteArray frame = socket->read(8);
        Handle(socket, qFromLittleEndian<int32_t>(frame.constData()));
      }
    });
  }
}

void CommandServer::Answer(QLocalSocket* socket) {
  if (!socket) return;  // the program went away while the command ran
  char ack[4];
  qToLittleEndian<int32_t>(1, ack);
  socket->write(ack, sizeof ack);
  socket->flush();
}

bool CommandServer::WriteOutput(const QString& content) {
  QSaveFile file(m_folder + "/" + kOutputFileName);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  file.write(content.toUtf8());
  return file.commit();
}

void CommandServer::Handle(QLocalSocket* connection, int32_t code) {
  const QPointer<QLocalSocket> socket(connection);
  switch (code) {
    case kConnect: {
      const QStringList request = ReadRequest(m_folder + "/" + kRequestFileName);
      if (request.size() < 3) {
        WriteOutput("Cannot read the Office 365 sign-in request.");
        return Answer(socket);
      }
      QString server = request[2];
      server.remove("/PowerShell-LiveID");
      const auto done = [this, socket](const QString& error) {
        WriteOutput(error);
        Answer(socket);
      };
      if (request.size() > 3 && request[3] == "Bearer")
        m_lister.UseToken(request[1].toLatin1(), server, done);
      else
        m_lister.Connect(request[0], request[1], server, done);
      return;
    }
    case kListMailboxes:
    case kListMailboxesGrantingAccess:
      m_lister.List(code == kListMailboxesGrantingAccess, [this, socket](const QString& out) {
        WriteOutput(out);
        Answer(socket);
      });
      return;
    case kStop:
      m_lister.Stop();
      return Answer(socket);
    default:  // 2066, 2067, 2070 need nothing of this helper
      return Answer(socket);
  }
}

}  // namespace o365

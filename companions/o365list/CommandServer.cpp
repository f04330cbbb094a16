/*
 * Serves a helper's commands over a local socket that only the owning user may open, and checks
 * each peer's user id again on accept. A command is an 8-byte little-endian frame of a code and a
 * value. For kConnect the value is the length of the sign-in request that follows. Handle passes
 * the work to m_lister, writes the result text to the output file in m_folder, and acknowledges
 * with a 4-byte 1. Construct first, then call Listen.
 */
#include "companions/o365list/CommandServer.h"

#include "companions/o365list/HelperProtocol.h"
#include "util/WholeFile.h"

#include <QLocalSocket>
#include <QPointer>
#include <QtEndian>

#include <sys/socket.h>
#include <unistd.h>

namespace o365 {

namespace {
// SO_PEERCRED gives the peer's credentials from when it connected. A failed call counts as a
// different user.
bool PeerIsSameUser(qintptr descriptor) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  return getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials,
                    &length) == 0 &&
         credentials.uid == getuid();
}

// The sign-in request that follows kConnect's frame (see HelperProtocol.h); the bytes are wiped.
QStringList ReadRequest(QByteArray& bytes) {
  QStringList lines = QString::fromUtf8(bytes).split('\n');
  bytes.fill('\0');
  // Drops the empty piece after a final newline: "a\nb\nc\n" gives three lines.
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}
}  // namespace

CommandServer::CommandServer(const QString& socketPath, const QString& folder, QObject* parent)
    : QObject(parent), m_socketPath(socketPath), m_folder(folder) {
  connect(&m_server, &QLocalServer::newConnection, this, &CommandServer::Accept);
}

bool CommandServer::Listen(QString* error) {
  m_server.setSocketOptions(QLocalServer::UserAccessOption);
  // error must be non-null, because a failed listen writes to it.
  if (m_server.listen(m_socketPath)) return true;
  *error = m_server.errorString();
  return false;
}

void CommandServer::Accept() {
  // One newConnection signal may stand for several pending connections, so all of them are
  // drained.
  while (QLocalSocket* socket = m_server.nextPendingConnection()) {
    if (!PeerIsSameUser(socket->socketDescriptor())) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      // Several frames may arrive in one read. peek leaves an incomplete frame buffered for the
      // next readyRead.
      while (socket->bytesAvailable() >= 8) {
        const QByteArray frame = socket->peek(8);
        const int32_t code = qFromLittleEndian<int32_t>(frame.constData());
        const int32_t value = qFromLittleEndian<int32_t>(frame.constData() + 4);
        // Only kConnect carries a payload. A negative or oversized length aborts the connection
        // before anything is read.
        const int32_t length = code == kConnect ? value : 0;
        if (length < 0 || length > kMaxRequestBytes) return socket->abort();
        if (socket->bytesAvailable() < 8 + length) return;  // the rest of the request is on its way
        socket->skip(8);
        QByteArray request = socket->read(length);
        Handle(socket, code, request);
      }
    });
  }
}

void CommandServer::Answer(QLocalSocket* socket) {
  if (!socket) return;  // the program went away while the command ran
  char ack[4];
  // The ack is always 1. Success or failure is read from the output file.
  qToLittleEndian<int32_t>(1, ack);
  socket->write(ack, sizeof ack);
  socket->flush();
}

bool CommandServer::WriteOutput(const QString& content) {
  // Whole or not at all: the program reads a missing answer as a failure, never a list cut short.
  return WriteWholeFile(m_folder + "/" + kOutputFileName, content.toUtf8(), nullptr,
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void CommandServer::Handle(QLocalSocket* connection, int32_t code, QByteArray& request) {
  // The lister's callbacks may run after the socket has disconnected and been deleted. The
  // QPointer is then null, so Answer skips it.
  const QPointer<QLocalSocket> socket(connection);
  switch (code) {
    case kConnect: {
      QStringList lines = ReadRequest(request);
      // A malformed request still gets an answer, so the client is not left waiting.
      if (lines.size() < 3) {
        WriteOutput("Cannot read the Office 365 sign-in request.");
        return Answer(socket);
      }
      const QString server = lines[2];
      const auto done = [this, socket](const QString& error) {
        WriteOutput(error);
        Answer(socket);
      };
      // With "Bearer", lines[1] is the token and lines[0] is unused.
      if (lines.size() > 3 && lines[3] == "Bearer")
        m_lister.UseToken(lines[1].toUtf8(), server, done);
      else
        m_lister.Connect(lines[0], lines[1], server, done);
      // Zeroes the request lines once they have been handed to the lister.
      for (QString& line : lines) line.fill(QChar(0));
      return;
    }
    case kListMailboxes:
    case kListMailboxesGrantingAccess:
    case kResumeListing: {
      const auto done = [this, socket](const QString& out) {
        WriteOutput(out);
        Answer(socket);
      };
      if (code == kResumeListing) m_lister.Resume(done);
      else m_lister.List(code == kListMailboxesGrantingAccess, done);
      return;
    }
    case kStop:
      // Stop is acknowledged at once, with nothing written to the output file.
      m_lister.Stop();
      return Answer(socket);
    default:  // 2066, 2067, 2070 need nothing of this helper
      return Answer(socket);
  }
}

}  // namespace o365

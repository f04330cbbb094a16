#pragma once
// The one place where a value from a file or a person becomes part of an IMAP command line.
// A plain value goes as a quoted string; one holding CR, LF or 8-bit bytes as a literal (a
// quoted string cannot carry them, and sent raw they would end the command line early and start
// another). NUL cannot be sent even in a literal: a line holding it is refused before anything
// is written.

#include <QByteArray>
#include <QString>
#include <vector>

struct mailimap;

namespace mapi {

// "value" with '"' and '\' escaped; only for a value that needs no literal.
QByteArray QuotedImapString(const QByteArray& value);
// Whether the value must go as a literal: it holds CR, LF or a byte above 0x7F.
bool NeedsImapLiteral(const QByteArray& value);

// Why a login name, or the mailbox a login acts for (what names which), is unfit to send, in a
// sentence naming it; empty when it is fit. Control characters would end or split the command line,
// and "*" is the master-user separator: "<mailbox>*<administrator>" is how an administrative
// login names the mailbox it acts for, so a name holding one could act for another mailbox.
QString ImapLoginNameProblem(const QString& name, const QString& what);

class ImapCommandLine {
 public:
  // The command's name, e.g. "UID SEARCH".
  explicit ImapCommandLine(QByteArray command) : m_command(std::move(command)) {}
  // A word of the protocol, sent as it is ("CHARSET", "HEADER", "(MESSAGES)").
  ImapCommandLine& Word(const QByteArray& word);
  // A value from a file or a person; what names it in a refusal ("the Message-ID").
  ImapCommandLine& Argument(const QByteArray& value, const QString& what);
  // The same for a secret (a password): never named in a refusal, and kept out of the stream's log.
  ImapCommandLine& Secret(const QByteArray& value, const QString& what);

  // Why the line cannot be sent, in a sentence; empty when it can.
  const QString& Refusal() const { return m_refusal; }
  // Sends the line (literals LITERAL+ where the server offers it, else each after the server's
  // go-ahead) and reads the answer into the session: its untagged data lands in the session's
  // response info as libetpan's own commands leave it. MAILIMAP_NO_ERROR when the server said
  // OK, MAILIMAP_ERROR_PROTOCOL when it said NO or BAD, else libetpan's link failure.
  int Send(mailimap* imap) const;

 private:
  int SendLine(mailimap* imap) const;

  struct Piece {
    QByteArray bytes;
    bool literal = false;
  };
  QByteArray m_command;
  std::vector<Piece> m_pieces;
  QString m_refusal;
  bool m_secret = false;
};

}  // namespace mapi

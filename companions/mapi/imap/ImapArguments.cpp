#include "companions/mapi/imap/ImapArguments.h"

#include <libetpan/libetpan.h>

namespace mapi {

namespace {

// The value as a reader can see it in a sentence: controls as \xNN, cut short when long.
QString Visible(const QByteArray& value) {
  constexpr int kShown = 80;
  QString text;
  for (const char c : value.left(kShown)) {
    const auto byte = static_cast<unsigned char>(c);
    text += byte < 0x20 || byte == 0x7F ? QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0')) : QString(QLatin1Char(c));
  }
  return value.size() > kShown ? text + QStringLiteral("...") : text;
}

bool WriteAll(mailimap* imap, const QByteArray& bytes) {
  return bytes.isEmpty() ||
         mailstream_write(imap->imap_stream, bytes.constData(), static_cast<size_t>(bytes.size())) == bytes.size();
}

bool OffersLiteralPlus(mailimap* imap) {
  return imap->imap_connection_info && imap->imap_connection_info->imap_capability &&
         mailimap_has_extension(imap, "LITERAL+");
}

// Reads the server's answer to the command (its untagged data stored in the session).
int ReadAnswer(mailimap* imap) {
  mailimap_response* response = nullptr;
  const int parsed = mailimap_parse_response(imap, &response);
  if (parsed != MAILIMAP_NO_ERROR) return parsed;
  const mailimap_response_done* done = response->rsp_resp_done;
  const bool ok = done && done->rsp_type == MAILIMAP_RESP_DONE_TYPE_TAGGED && done->rsp_data.rsp_tagged &&
                  done->rsp_data.rsp_tagged->rsp_cond_state->rsp_type == MAILIMAP_RESP_COND_STATE_OK;
  const bool bye = done && done->rsp_type == MAILIMAP_RESP_DONE_TYPE_FATAL;
  mailimap_response_free(response);
  if (bye) return MAILIMAP_ERROR_STREAM;
  return ok ? MAILIMAP_NO_ERROR : MAILIMAP_ERROR_PROTOCOL;
}

}  // namespace

QByteArray QuotedImapString(const QByteArray& value) {
  QByteArray quoted;
  quoted.reserve(value.size() + 2);
  quoted += '"';
  for (const char c : value) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

bool NeedsImapLiteral(const QByteArray& value) {
  for (const char c : value)
    if (c == '\r' || c == '\n' || static_cast<unsigned char>(c) > 0x7F) return true;
  return false;
}

QString ImapLoginNameProblem(const QString& name, const QString& what) {
  QString problem;
  for (const QChar c : name) {
    if (c == QChar(0))
      problem = QStringLiteral("holds a NUL character");
    else if (c == QLatin1Char('\r') || c == QLatin1Char('\n'))
      problem = QStringLiteral("holds a line break");
    else if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
      problem = QStringLiteral("holds the control character U+%1").arg(QString::number(c.unicode(), 16).rightJustified(4, QLatin1Char('0')).toUpper());
    else if (c == QLatin1Char('*'))
      problem = QStringLiteral("holds \"*\", the separator of administrative logins");
    if (!problem.isEmpty()) break;
  }
  if (problem.isEmpty()) return {};
  return QStringLiteral("%1 \"%2\" %3: it was not sent to the server").arg(what, Visible(name.toUtf8()), problem);
}

ImapCommandLine& ImapCommandLine::Word(const QByteArray& word) {
  m_pieces.push_back({word, false});
  return *this;
}

ImapCommandLine& ImapCommandLine::Argument(const QByteArray& value, const QString& what) {
  if (value.contains('\0')) {
    if (m_refusal.isEmpty())
      m_refusal = QStringLiteral("%1 \"%2\" holds a NUL character, which no IMAP command can carry: it was not sent to "
                                 "the server")
                      .arg(what, Visible(value));
    return *this;
  }
  if (NeedsImapLiteral(value))
    m_pieces.push_back({value, true});
  else
    m_pieces.push_back({QuotedImapString(value), false});
  return *this;
}

ImapCommandLine& ImapCommandLine::Secret(const QByteArray& value, const QString& what) {
  m_secret = true;
  if (value.contains('\0')) {
    if (m_refusal.isEmpty())
      m_refusal = QStringLiteral("%1 holds a NUL character, which no IMAP command can carry: it was not sent to the server").arg(what);
    return *this;
  }
  return Argument(value, what);
}

int ImapCommandLine::Send(mailimap* imap) const {
  if (m_secret && imap && imap->imap_stream) mailstream_set_privacy(imap->imap_stream, 0);
  const int result = SendLine(imap);
  if (m_secret && imap && imap->imap_stream) mailstream_set_privacy(imap->imap_stream, 1);
  return result;
}

int ImapCommandLine::SendLine(mailimap* imap) const {
  if (!m_refusal.isEmpty()) return MAILIMAP_ERROR_INVAL;
  if (!imap || !imap->imap_stream) return MAILIMAP_ERROR_BAD_STATE;
  const bool literalPlus = OffersLiteralPlus(imap);
  int result = mailimap_send_current_tag(imap);
  if (result != MAILIMAP_NO_ERROR) return result;
  QByteArray line = m_command;
  for (const Piece& piece : m_pieces) {
    line += ' ';
    if (!piece.literal) {
      line += piece.bytes;
      continue;
    }
    line += '{' + QByteArray::number(piece.bytes.size()) + (literalPlus ? "+}\r\n" : "}\r\n");
    if (!WriteAll(imap, line)) return MAILIMAP_ERROR_STREAM;
    line.clear();
    if (!literalPlus) {
      if (mailstream_flush(imap->imap_stream) == -1) return MAILIMAP_ERROR_STREAM;
      // The go-ahead, after any untagged news; anything else ends the command.
      const char* answer = nullptr;
      do {
        answer = mailimap_read_line(imap);
        if (!answer) return MAILIMAP_ERROR_STREAM;
      } while (answer[0] == '*');
      if (answer[0] != '+') return ReadAnswer(imap);
    }
    if (!WriteAll(imap, piece.bytes)) return MAILIMAP_ERROR_STREAM;
  }
  line += "\r\n";
  if (!WriteAll(imap, line) || mailstream_flush(imap->imap_stream) == -1) return MAILIMAP_ERROR_STREAM;
  if (!mailimap_read_line(imap)) return MAILIMAP_ERROR_STREAM;
  return ReadAnswer(imap);
}

}  // namespace mapi

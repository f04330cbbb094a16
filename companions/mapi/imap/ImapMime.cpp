#include "companions/mapi/imap/ImapMime.h"

#include "companions/mapi/formats/EmlWriter.h"
#include "companions/mapi/imap/ImapNames.h"
#include "companions/mapi/formats/MimeParts.h"
#include "companions/mapi/objects/RdoCommon.h"


namespace mapi {

namespace {

// A header text: ASCII as is, anything else (or what a reader would decode) as encoded words.
QByteArray HeaderText(const QString& text) {
  const QString clean = HeaderValue(text);
  return NeedsEncodedWords(clean) ? EncodedWords(clean).join(' ') : clean.toLatin1();
}

// A header line folded as a header must be, CR-LF line ends; nothing for an empty value.
QByteArray HeaderLine(const char* name, const QByteArray& value) {
  return value.isEmpty() ? QByteArray() : FoldedHeader(name, value).replace('\n', "\r\n");
}

}  // namespace

QByteArray BuildImapMime(const MapiMessage& message, const QString& marker) {
  const MapiPropertySet& p = message.props;
  // The headers the index and the duplicate queries read back are written here, as the item
  // holds them but for what would end a header; the rest is the Internet message the save-as
  // writes.
  QByteArray own;
  const auto header = [&](const char* name, const QByteArray& value) { own += HeaderLine(name, value); };
  header("Message-ID", MessageIdOf(p.Text(PR_INTERNET_MESSAGE_ID)));
  if (!marker.isEmpty()) header("X-TarvoxID", EncodeMarkerHeader(marker));
  header("X-Pelinor-Message-Class", HeaderText(p.Text(PR_MESSAGE_CLASS)));
  // The writer always ends its headers with an empty line.
  const QByteArray written = EmlWriter::Format(message);
  const qsizetype end = written.indexOf("\r\n\r\n");
  QByteArray kept;
  bool skipping = false;
  for (const QByteArray& line : written.left(end + 2).split('\n')) {
    if (line.isEmpty()) continue;
    const bool continuation = line.startsWith(' ') || line.startsWith('\t');
    if (!continuation) skipping = line.toLower().startsWith("message-id:");
    if (!skipping) kept += line + '\n';
  }
  return own + kept + written.mid(end + 2);
}

}  // namespace mapi

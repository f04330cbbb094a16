#include "companions/mapi/formats/HtmlWriter.h"

#include "companions/mapi/formats/InertHtml.h"
#include "companions/mapi/formats/ItemContent.h"
#include "companions/mapi/formats/MimeParts.h"
#include "companions/mapi/formats/RtfBody.h"
#include "util/FileHelpers.h"

#include <QFileInfo>
#include <QHash>
#include <QUrl>

#include <memory>

namespace mapi {

namespace {

QString HeaderTable(const MapiMessage& msg) {
  QString table = QStringLiteral("<table class=\"pelinor-headers\" style=\"font-family:Arial;font-size:10pt\">\n");
  for (const auto& [label, value] : HeaderBlockOf(msg))
    table += QStringLiteral("<tr><td><b>%1:</b></td><td>%2</td></tr>\n").arg(EscapeHtml(label), EscapeHtml(value));
  return table + QStringLiteral("</table>\n<hr>\n");
}

QString BodyHtml(const MapiMessage& msg) {
  const QString html = HtmlBodyOf(msg);
  if (!html.isEmpty()) return html;
  const QString text = TextBodyOf(msg);
  if (!text.isEmpty()) return TextToHtml(text);
  const QByteArray rtf = RtfBodyOf(msg);
  return rtf.isEmpty() ? TextToHtml(QString()) : RtfToHtml(rtf, msg.CodePage());
}

// The file suffix of a raster picture (PNG, JPEG, GIF, BMP, WebP) whose bytes and MIME type agree,
// or whose bytes are one and that declares no type; empty for anything else, SVG and other
// pictures that can hold script among them.
QString PictureSuffixOf(const MapiAttachment& attachment) {
  const QByteArray data = attachment.props.Bytes(PR_ATTACH_DATA);
  const auto [major, minor] = MimeTypeOf(attachment);
  const QByteArray type = major + '/' + minor;
  struct Kind {
    const char* suffix;
    QByteArrayList types;
    bool (*sniff)(const QByteArray&);
  };
  static const Kind kinds[] = {
      {"png", {"image/png", "image/x-png"}, [](const QByteArray& d) { return d.startsWith("\x89PNG\r\n\x1a\n"); }},
      {"jpg", {"image/jpeg", "image/jpg", "image/pjpeg"}, [](const QByteArray& d) { return d.startsWith("\xFF\xD8\xFF"); }},
      {"gif", {"image/gif"}, [](const QByteArray& d) { return d.startsWith("GIF87a") || d.startsWith("GIF89a"); }},
      {"bmp", {"image/bmp", "image/x-bmp", "image/x-ms-bmp"}, [](const QByteArray& d) { return d.startsWith("BM"); }},
      {"webp", {"image/webp"}, [](const QByteArray& d) { return d.startsWith("RIFF") && d.mid(8, 4) == "WEBP"; }},
  };
  // An attachment stored without a type (or as bare bytes) is a picture when its bytes say so.
  const bool untyped = type == "application/octet-stream";
  for (const Kind& kind : kinds)
    if ((untyped || kind.types.contains(type)) && kind.sniff(data)) return QString::fromLatin1(kind.suffix);
  return QString();
}

// Saves the pictures the page references by content id beside path, each once, under a name
// that ends in its picture type's suffix; other attachments stay off the page (the attachment
// saves write them). The first failure is kept in *error and ends the saving.
class PictureSaver {
 public:
  PictureSaver(const MapiMessage& msg, const QString& path) : m_msg(msg), m_folder(QFileInfo(path).absolutePath()) {}

  QString operator()(const QString& cid) {
    if (m_failed) return QString();
    // The reference as written, else as its URL spells it (RFC 2392 percent-encodes the id).
    const MapiAttachment* found = nullptr;
    for (const QString& id : {cid, QUrl::fromPercentEncoding(cid.toUtf8())})
      for (const MapiAttachment& attachment : m_msg.attachments)
        if (!found && !attachment.embedded && ContentIdOf(attachment) == id) found = &attachment;
    const QString suffix = found ? PictureSuffixOf(*found) : QString();
    if (suffix.isEmpty()) return QString();
    const auto known = m_saved.constFind(found);
    if (known != m_saved.constEnd()) return *known;
    const MapiAttachment& attachment = *found;
    QString name = AttachmentNameOf(attachment);
    if (name.isEmpty()) name = cid;
    const QString own = QFileInfo(name).suffix().toLower();
    if (own != suffix && !(suffix == QLatin1String("jpg") && own == QLatin1String("jpeg")))
      name = (QFileInfo(name).completeBaseName().isEmpty() ? QStringLiteral("picture") : QFileInfo(name).completeBaseName()) +
             QLatin1Char('.') + suffix;
    const QString file = GetUniqueFilePathFor(m_folder, name);
    if (file.isEmpty() || !WriteWholeFile(file, attachment.props.Bytes(PR_ATTACH_DATA), &m_error)) {
      if (file.isEmpty()) m_error = QStringLiteral("Cannot create a file in \"%1\".").arg(m_folder);
      m_failed = true;
      return QString();
    }
    return *m_saved.insert(found, QString::fromUtf8(QUrl::toPercentEncoding(QFileInfo(file).fileName())));
  }

  bool Saved(const MapiAttachment& attachment) const { return m_saved.contains(&attachment); }

  bool Failed(QString* error) const {
    if (m_failed && error) *error = m_error;
    return m_failed;
  }

 private:
  const MapiMessage& m_msg;
  const QString m_folder;
  QHash<const MapiAttachment*, QString> m_saved;  // each picture saved once, by its file name
  QString m_error;
  bool m_failed = false;
};

}  // namespace

bool HtmlWriter::Write(const MapiMessage& msg, const QString& path, QString* error, int* leftOut) {
  // The page is opened in a browser: it runs nothing and fetches nothing but its pictures. It is
  // written as UTF-8 whatever charset the body named. The header block opens the body where a
  // browser starts it, not at a "<body" a comment, script or title holds.
  auto saver = std::make_shared<PictureSaver>(msg, path);
  const QString page = InertHtml(BodyHtml(msg), [saver](const QString& cid) { return (*saver)(cid); }, HeaderTable(msg));
  if (saver->Failed(error)) return false;
  if (leftOut) *leftOut = UserAttachmentsLeftOut(msg, [&](const MapiAttachment& a) { return saver->Saved(a); });
  return WriteWholeFile(path, page.toUtf8(), error);
}

}  // namespace mapi

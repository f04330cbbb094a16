#include "companions/mapi/formats/HtmlWriter.h"

#include "companions/mapi/formats/InertHtml.h"
#include "companions/mapi/formats/ItemContent.h"
#include "companions/mapi/formats/RtfBody.h"
#include "util/FileHelpers.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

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

// Saves the attachments the document references by content id beside path and points the
// references at the saved files, adding each reference to *saved.
bool SaveReferencedAttachments(const MapiMessage& msg, const QString& path, QString* html, QSet<QString>* saved, QString* error) {
  const QString folder = QFileInfo(path).absolutePath();
  for (const MapiAttachment& attachment : msg.attachments) {
    const QString cid = ContentIdOf(attachment);
    if (attachment.embedded || cid.isEmpty()) continue;
    const QRegularExpression reference(QStringLiteral("cid:") + QRegularExpression::escape(cid),
                                       QRegularExpression::CaseInsensitiveOption);
    if (!html->contains(reference)) continue;
    QString name = AttachmentNameOf(attachment);
    if (name.isEmpty()) name = cid;
    const QString file = GetUniqueFilePathFor(folder, name);
    if (file.isEmpty() || !WriteWholeFile(file, attachment.props.Bytes(PR_ATTACH_DATA), error)) {
      if (error && file.isEmpty()) *error = QStringLiteral("Cannot create a file in \"%1\".").arg(folder);
      return false;
    }
    const QString savedName = QString::fromUtf8(QUrl::toPercentEncoding(QFileInfo(file).fileName()));
    html->replace(reference, savedName);
    saved->insert(savedName);
  }
  return true;
}

}  // namespace

bool HtmlWriter::Write(const MapiMessage& msg, const QString& path, QString* error) {
  QString html = BodyHtml(msg);
  QSet<QString> saved;
  if (!SaveReferencedAttachments(msg, path, &html, &saved, error)) return false;
  static const QRegularExpression bodyTag(QStringLiteral("<body\\b[^>]*>"), QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch body = bodyTag.match(html);
  const qsizetype at = body.hasMatch() ? body.capturedEnd() : 0;
  html.insert(at, HeaderTable(msg));
  // The document is written as UTF-8 whatever charset the body named.
  static const QRegularExpression charset(QStringLiteral("(<meta\\b[^>]*charset\\s*=\\s*[\"']?)[A-Za-z0-9_.:-]+"),
                                          QRegularExpression::CaseInsensitiveOption);
  html.replace(charset, QStringLiteral("\\1utf-8"));
  if (!body.hasMatch()) html.prepend(QStringLiteral("<meta charset=\"utf-8\">\n"));
  // The page is opened in a browser: it runs nothing and fetches nothing but its pictures.
  return WriteWholeFile(path, InertHtml(html, saved).toUtf8(), error);
}

}  // namespace mapi

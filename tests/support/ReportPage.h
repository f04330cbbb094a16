#pragma once
// A job report as an XML reader sees it: the page must be well-formed (every element closed,
// no entity an XML reader does not know) for the reader to get to its end.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>

namespace pelinor::test {

struct ReportPage {
  bool wellFormed = false;
  QString error;    // the reader's, with its line, where the page is not well-formed
  QString doctype;  // the document type's name
  QString root;     // the outermost element
  QString charset;  // of <head>'s <meta charset>
  QString title;
  QStringList h2, h3, h4;
  QList<QStringList> rows;  // every table row's cell texts, headers included
};

inline ReportPage ReadReportPage(const QByteArray& bytes) {
  ReportPage page;
  QXmlStreamReader reader(bytes);
  QStringList open;
  QString text;
  while (!reader.atEnd()) {
    switch (reader.readNext()) {
      case QXmlStreamReader::DTD: page.doctype = reader.dtdName().toString(); break;
      case QXmlStreamReader::StartElement: {
        const QString name = reader.name().toString();
        if (open.isEmpty()) page.root = name;
        if (name == QLatin1String("meta") && open.contains(QLatin1String("head")))
          page.charset = reader.attributes().value(QLatin1String("charset")).toString();
        if (name == QLatin1String("tr")) page.rows.append(QStringList());
        open << name;
        text.clear();
        break;
      }
      case QXmlStreamReader::Characters: text += reader.text(); break;
      case QXmlStreamReader::EndElement: {
        const QString name = open.takeLast();
        const QString trimmed = text.trimmed();
        if (name == QLatin1String("title") && open.contains(QLatin1String("head"))) page.title = trimmed;
        if (name == QLatin1String("h2")) page.h2 << trimmed;
        if (name == QLatin1String("h3")) page.h3 << trimmed;
        if (name == QLatin1String("h4")) page.h4 << trimmed;
        if ((name == QLatin1String("td") || name == QLatin1String("th")) && !page.rows.isEmpty())
          page.rows.last() << trimmed;
        if (name != QLatin1String("strong")) text.clear();
        break;
      }
      default: break;
    }
  }
  page.wellFormed = !reader.hasError();
  if (reader.hasError())
    page.error = QStringLiteral("line %1: %2").arg(reader.lineNumber()).arg(reader.errorString());
  return page;
}

}  // namespace pelinor::test

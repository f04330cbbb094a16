#include "companions/mapi/formats/InertHtml.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace mapi {

namespace {

bool IsHtmlSpace(QChar c) {
  return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r') ||
         c == QLatin1Char('\f');
}

bool IsAsciiLetter(QChar c) { return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')); }

// Elements left out with their tags; what they hold stays as text (a frame's or object's
// fallback). Script elements go with everything in them.
const QSet<QString>& DroppedTags() {
  static const QSet<QString> tags = {
      QStringLiteral("iframe"), QStringLiteral("frame"),   QStringLiteral("frameset"), QStringLiteral("object"),
      QStringLiteral("embed"),  QStringLiteral("applet"),  QStringLiteral("base"),     QStringLiteral("link"),
      QStringLiteral("noscript"), QStringLiteral("portal"), QStringLiteral("set"),     QStringLiteral("animate"),
      QStringLiteral("animatetransform"), QStringLiteral("animatemotion"), QStringLiteral("handler"),
      QStringLiteral("listener"), QStringLiteral("script")};
  return tags;
}

// Attributes whose value the browser fetches when the page opens.
const QSet<QString>& FetchedAttributes() {
  static const QSet<QString> names = {
      QStringLiteral("src"),      QStringLiteral("xlink:href"), QStringLiteral("background"), QStringLiteral("poster"),
      QStringLiteral("lowsrc"),   QStringLiteral("dynsrc"),  QStringLiteral("data"),       QStringLiteral("codebase"),
      QStringLiteral("classid"),  QStringLiteral("archive"), QStringLiteral("manifest"),   QStringLiteral("profile"),
      QStringLiteral("longdesc"), QStringLiteral("usemap")};
  return names;
}

// Attributes that send or load on their own, whatever their value.
const QSet<QString>& ActiveAttributes() {
  static const QSet<QString> names = {QStringLiteral("action"), QStringLiteral("formaction"), QStringLiteral("ping"),
                                      QStringLiteral("srcdoc"), QStringLiteral("srcset")};
  return names;
}

// Text with its character references decoded as a browser decodes them in an attribute: numeric
// ones of any length, and every named one that stands for an ASCII character (those that can
// spell a scheme, a path or a CSS function).
// Names are matched without regard to case and longest first, so more is decoded than less.
QString DecodedReferences(const QString& raw) {
  static const QList<std::pair<QString, QChar>> named = [] {
    QList<std::pair<QString, QChar>> list = {
        {QStringLiteral("colon"), QLatin1Char(':')},  {QStringLiteral("tab"), QLatin1Char('\t')},
        {QStringLiteral("newline"), QLatin1Char('\n')}, {QStringLiteral("amp"), QLatin1Char('&')},
        {QStringLiteral("sol"), QLatin1Char('/')},    {QStringLiteral("bsol"), QLatin1Char('\\')},
        {QStringLiteral("period"), QLatin1Char('.')}, {QStringLiteral("quot"), QLatin1Char('"')},
        {QStringLiteral("apos"), QLatin1Char('\'')},  {QStringLiteral("lt"), QLatin1Char('<')},
        {QStringLiteral("gt"), QLatin1Char('>')},     {QStringLiteral("lpar"), QLatin1Char('(')},
        {QStringLiteral("rpar"), QLatin1Char(')')},   {QStringLiteral("lsqb"), QLatin1Char('[')},
        {QStringLiteral("rsqb"), QLatin1Char(']')},   {QStringLiteral("lbrack"), QLatin1Char('[')},
        {QStringLiteral("rbrack"), QLatin1Char(']')}, {QStringLiteral("lcub"), QLatin1Char('{')},
        {QStringLiteral("rcub"), QLatin1Char('}')},   {QStringLiteral("lbrace"), QLatin1Char('{')},
        {QStringLiteral("rbrace"), QLatin1Char('}')}, {QStringLiteral("comma"), QLatin1Char(',')},
        {QStringLiteral("commat"), QLatin1Char('@')}, {QStringLiteral("semi"), QLatin1Char(';')},
        {QStringLiteral("excl"), QLatin1Char('!')},   {QStringLiteral("num"), QLatin1Char('#')},
        {QStringLiteral("quest"), QLatin1Char('?')},  {QStringLiteral("equals"), QLatin1Char('=')},
        {QStringLiteral("percnt"), QLatin1Char('%')}, {QStringLiteral("plus"), QLatin1Char('+')},
        {QStringLiteral("ast"), QLatin1Char('*')},    {QStringLiteral("midast"), QLatin1Char('*')},
        {QStringLiteral("dollar"), QLatin1Char('$')}, {QStringLiteral("lowbar"), QLatin1Char('_')},
        {QStringLiteral("underbar"), QLatin1Char('_')}, {QStringLiteral("verticalline"), QLatin1Char('|')},
        {QStringLiteral("verbar"), QLatin1Char('|')}, {QStringLiteral("vert"), QLatin1Char('|')},
        {QStringLiteral("grave"), QLatin1Char('`')},  {QStringLiteral("diacriticalgrave"), QLatin1Char('`')},
        {QStringLiteral("hat"), QLatin1Char('^')},    {QStringLiteral("nbsp"), QChar(0xA0)}};
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    return list;
  }();
  QString out;
  for (qsizetype i = 0; i < raw.size();) {
    if (raw[i] != QLatin1Char('&')) {
      out += raw[i++];
      continue;
    }
    qsizetype j = i + 1;
    bool decoded = false;
    if (j < raw.size() && raw[j] == QLatin1Char('#')) {
      const bool hex = j + 1 < raw.size() && (raw[j + 1] == QLatin1Char('x') || raw[j + 1] == QLatin1Char('X'));
      const int base = hex ? 16 : 10;
      const qsizetype digits = j + (hex ? 2 : 1);
      qsizetype k = digits;
      quint64 code = 0;
      for (; k < raw.size(); ++k) {
        const int d = raw[k].isDigit() && raw[k].unicode() < 0x80 ? raw[k].unicode() - '0'
                      : hex && raw[k].toLower() >= QLatin1Char('a') && raw[k].toLower() <= QLatin1Char('f') ? raw[k].toLower().unicode() - 'a' + 10
                                                                                                      : -1;
        if (d < 0) break;
        code = std::min<quint64>(code * base + quint64(d), 0x110000);  // any number of (leading zero) digits
      }
      if (k > digits) {
        if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) out += QChar(0xFFFD);
        else {
          const char32_t point = char32_t(code);
          out += QString::fromUcs4(&point, 1);
        }
        i = k + (k < raw.size() && raw[k] == QLatin1Char(';') ? 1 : 0);
        decoded = true;
      }
    } else {
      for (const auto& [name, c] : named) {
        if (raw.mid(j, name.size()).compare(name, Qt::CaseInsensitive) == 0) {
          out += c;
          i = j + name.size() + (j + name.size() < raw.size() && raw[j + name.size()] == QLatin1Char(';') ? 1 : 0);
          decoded = true;
          break;
        }
      }
    }
    if (!decoded) out += raw[i++];
  }
  return out;
}

// An attribute value as the browser reads a URL in it: character references decoded, blanks and
// controls taken out.
QString UrlOf(const QString& raw) {
  QString out = DecodedReferences(raw);
  out.removeIf([](QChar c) { return c.unicode() <= 0x20 || c.unicode() == 0x7F; });
  return out;
}

// The URL's scheme, lower case; empty for a reference within the page's own place. A value whose
// scheme cannot be read plainly (an undecoded reference, a stray character) counts as "?".
QString SchemeOf(const QString& url) {
  if (url.startsWith(QLatin1String("//")) || url.startsWith(QLatin1String("\\\\")) || url.startsWith(QLatin1String("/\\")) ||
      url.startsWith(QLatin1String("\\/")))
    return QStringLiteral("//");  // another host, by the page's own scheme
  const qsizetype colon = url.indexOf(QLatin1Char(':'));
  if (colon < 0) return QString();
  const QString before = url.left(colon);
  for (const QChar c : QStringLiteral("/?#")) {
    const qsizetype at = before.indexOf(c);
    if (at >= 0) return QString();  // the colon sits in a path, query or fragment
  }
  static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*$"));
  return scheme.match(before).hasMatch() ? before.toLower() : QStringLiteral("?");
}

// A link is kept when it leads out of the page on the web or to mail, to a place in the page
// itself, or to a file this save wrote beside it; any other place (a file the save did not write,
// a path up the tree, another host by the page's own scheme) could hold anything.
bool IsLinkKept(const QString& raw, const QSet<QString>& savedFiles) {
  const QString url = UrlOf(raw);
  const QString scheme = SchemeOf(url);
  if (scheme.isEmpty()) return url.startsWith(QLatin1Char('#')) || savedFiles.contains(url);
  return scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto");
}

// A fetched value is kept when it names a file saved beside the page or holds a picture.
bool IsFetchKept(const QString& raw, const QSet<QString>& savedFiles) {
  const QString url = UrlOf(raw);
  if (SchemeOf(url).isEmpty()) return savedFiles.contains(url);
  return SchemeOf(url) == QLatin1String("data") && url.mid(5).startsWith(QLatin1String("image/"), Qt::CaseInsensitive) &&
         !url.mid(5).startsWith(QLatin1String("image/svg"), Qt::CaseInsensitive);
}

// A style attribute is kept unless it fetches (url(), @import, bindings) or runs (expressions),
// judged as written and with its character references decoded; one with a CSS escape, which
// could spell those words, is not kept either.
bool IsStyleKept(const QString& raw) {
  QString written = raw.toLower();
  written.removeIf([](QChar c) { return c.unicode() <= 0x20 || c.unicode() == 0x7F; });
  for (const QString& style : {written, UrlOf(raw).toLower()}) {
    if (style.contains(QLatin1Char('\\'))) return false;
    for (const char* word : {"url(", "image(", "image-set(", "@import", "expression(", "binding", "javascript:", "behavior"})
      if (style.contains(QLatin1String(word))) return false;
  }
  return true;
}

// css with every url() that names a part of the message by "cid:" pointing at its picture saved
// beside the page; any other url() (and one whose picture was not saved) becomes "none", and
// *unresolved says so. Without pictureFor every url() becomes "none".
QString CssWithPictures(const QString& css, const PictureFor& pictureFor, QSet<QString>* savedFiles, bool* unresolved) {
  QString out;
  qsizetype from = 0;
  for (qsizetype at = css.indexOf(QLatin1String("url("), 0, Qt::CaseInsensitive); at >= 0;
       at = css.indexOf(QLatin1String("url("), from, Qt::CaseInsensitive)) {
    qsizetype k = at + 4;
    while (k < css.size() && IsHtmlSpace(css[k])) ++k;
    qsizetype close = -1;
    QString target;
    if (k < css.size() && (css[k] == QLatin1Char('"') || css[k] == QLatin1Char('\''))) {
      const qsizetype quote = css.indexOf(css[k], k + 1);
      target = css.mid(k + 1, quote < 0 ? -1 : quote - k - 1);
      close = quote < 0 ? -1 : css.indexOf(QLatin1Char(')'), quote + 1);
    } else {
      close = css.indexOf(QLatin1Char(')'), k);
      target = css.mid(k, close < 0 ? -1 : close - k).trimmed();
    }
    const qsizetype end = close < 0 ? css.size() : close + 1;
    QString picture;
    if (target.startsWith(QLatin1String("cid:"), Qt::CaseInsensitive) && pictureFor) picture = pictureFor(target.mid(4));
    out += css.mid(from, at - from);
    if (picture.isEmpty()) {
      *unresolved = true;
      out += QStringLiteral("none");
    } else {
      savedFiles->insert(picture);
      out += QStringLiteral("url(\"") + picture + QStringLiteral("\")");
    }
    from = end;
  }
  return out + css.mid(from);
}

QString EscapedAttributeValue(const QString& raw) {
  QString value = raw;
  value.replace(QLatin1Char('"'), QLatin1String("&quot;"))
      .replace(QLatin1Char('<'), QLatin1String("&lt;"))
      .replace(QLatin1Char('>'), QLatin1String("&gt;"));
  return value;
}

struct Attribute {
  QString name;  // lower case
  QString value;
  bool hasValue = false;
};

struct Tag {
  QString name;  // lower case
  QList<Attribute> attributes;
  bool selfClosing = false;
};

// Reads a start tag's name and attributes from at (just after "<") as the HTML tokenizer does;
// returns the index after its ">", or -1 when the input ends inside it.
qsizetype ReadStartTag(const QString& html, qsizetype at, Tag* tag) {
  const qsizetype n = html.size();
  qsizetype i = at;
  while (i < n && !IsHtmlSpace(html[i]) && html[i] != QLatin1Char('/') && html[i] != QLatin1Char('>')) ++i;
  tag->name = html.mid(at, i - at).toLower();
  while (i < n) {
    while (i < n && (IsHtmlSpace(html[i]) || html[i] == QLatin1Char('/'))) {
      tag->selfClosing = html[i] == QLatin1Char('/');
      ++i;
    }
    if (i >= n) return -1;
    if (html[i] == QLatin1Char('>')) return i + 1;
    tag->selfClosing = false;
    Attribute attribute;
    const qsizetype nameStart = i++;  // a first "=" belongs to the name
    while (i < n && !IsHtmlSpace(html[i]) && html[i] != QLatin1Char('/') && html[i] != QLatin1Char('>') && html[i] != QLatin1Char('='))
      ++i;
    attribute.name = html.mid(nameStart, i - nameStart).toLower();
    qsizetype j = i;
    while (j < n && IsHtmlSpace(html[j])) ++j;
    if (j < n && html[j] == QLatin1Char('=')) {
      ++j;
      while (j < n && IsHtmlSpace(html[j])) ++j;
      if (j >= n) return -1;
      attribute.hasValue = true;
      if (html[j] == QLatin1Char('"') || html[j] == QLatin1Char('\'')) {
        const qsizetype close = html.indexOf(html[j], j + 1);
        if (close < 0) return -1;
        attribute.value = html.mid(j + 1, close - j - 1);
        i = close + 1;
      } else {
        qsizetype k = j;
        while (k < n && !IsHtmlSpace(html[k]) && html[k] != QLatin1Char('>')) ++k;
        attribute.value = html.mid(j, k - j);
        i = k;
      }
    }
    tag->attributes << attribute;
  }
  return -1;
}

bool IsLink(const Tag& tag, const Attribute& a) {
  return a.name == QLatin1String("cite") ||
         (a.name == QLatin1String("href") && (tag.name == QLatin1String("a") || tag.name == QLatin1String("area")));
}

bool IsKept(const Tag& tag, const Attribute& a, const QSet<QString>& savedFiles) {
  static const QRegularExpression plainName(QStringLiteral("^[a-z_:][-a-z0-9_:.]*$"));
  if (!plainName.match(a.name).hasMatch() || a.name.startsWith(QLatin1String("on")) || ActiveAttributes().contains(a.name))
    return false;
  if (a.name == QLatin1String("style")) return IsStyleKept(a.value);
  if (IsLink(tag, a)) return IsLinkKept(a.value, savedFiles);
  if (a.name == QLatin1String("href") || FetchedAttributes().contains(a.name)) return IsFetchKept(a.value, savedFiles);
  // Values no browser fetches but that script URLs can still reach (animations' targets, forms).
  const QString scheme = SchemeOf(UrlOf(a.value));
  return scheme != QLatin1String("javascript") && scheme != QLatin1String("vbscript");
}

// The content id a value names as a "cid:" URL (the whole value, character references decoded,
// outer blanks aside); empty for any other value.
QString ContentIdIn(const QString& raw) {
  QString url = DecodedReferences(raw);
  while (!url.isEmpty() && url.front().unicode() <= 0x20) url.remove(0, 1);
  while (!url.isEmpty() && url.back().unicode() <= 0x20) url.chop(1);
  return url.startsWith(QLatin1String("cid:"), Qt::CaseInsensitive) ? url.mid(4) : QString();
}

QString Written(const Tag& tag, const PictureFor& pictureFor, QSet<QString>* savedFiles) {
  QString out = QLatin1Char('<') + tag.name;
  QSet<QString> seen;
  for (Attribute a : tag.attributes) {
    if (seen.contains(a.name)) continue;  // the browser reads the first only
    seen.insert(a.name);
    if (IsLink(tag, a) || a.name == QLatin1String("href") || FetchedAttributes().contains(a.name)) {
      // A reference to a part of the message leads to its picture saved beside the page, or nowhere.
      const QString cid = ContentIdIn(a.value);
      if (!cid.isEmpty()) {
        const QString picture = pictureFor ? pictureFor(cid) : QString();
        if (picture.isEmpty()) continue;
        savedFiles->insert(picture);
        a.value = picture;
      }
    }
    if (a.name == QLatin1String("style") && !IsStyleKept(a.value)) {
      // A style that shows the message's own pictures keeps them, pointed at the saved files; it
      // is tested as it would stand with no url() at all, and goes when anything else is in it.
      const QString decoded = DecodedReferences(a.value);
      QSet<QString> none;
      bool unresolved = false;
      if (!IsStyleKept(CssWithPictures(decoded, nullptr, &none, &unresolved))) continue;
      unresolved = false;
      const QString shown = CssWithPictures(decoded, pictureFor, savedFiles, &unresolved);
      if (unresolved) continue;
      a.value = QString(shown).replace(QLatin1Char('&'), QLatin1String("&amp;"));
      out += QStringLiteral(" style=\"") + EscapedAttributeValue(a.value) + QLatin1Char('"');
      continue;
    }
    if (!IsKept(tag, a, *savedFiles)) continue;
    out += QLatin1Char(' ') + a.name;
    if (a.hasValue) out += QStringLiteral("=\"") + EscapedAttributeValue(a.value) + QLatin1Char('"');
  }
  return out + (tag.selfClosing ? QStringLiteral(" />") : QStringLiteral(">"));
}

// Meta commands go (refreshes, cookies, policies), and so does every charset the page declares:
// the page is written as UTF-8 and says so first.
bool IsMetaKept(const Tag& tag) {
  for (const Attribute& a : tag.attributes)
    if (a.name == QLatin1String("http-equiv") || a.name == QLatin1String("charset")) return false;
  return true;
}

// Where the end tag "</name" (case-insensitive) at or after from starts, or the end.
qsizetype EndTagAt(const QString& html, const QString& name, qsizetype from) {
  const QString close = QStringLiteral("</") + name;
  for (qsizetype at = html.indexOf(close, from, Qt::CaseInsensitive); at >= 0;
       at = html.indexOf(close, at + 1, Qt::CaseInsensitive)) {
    const qsizetype after = at + close.size();
    if (after >= html.size() || IsHtmlSpace(html[after]) || html[after] == QLatin1Char('/') || html[after] == QLatin1Char('>'))
      return at;
  }
  return html.size();
}

// The index after the end tag at, or the end.
qsizetype AfterTag(const QString& html, qsizetype at) {
  const qsizetype end = html.indexOf(QLatin1Char('>'), at);
  return end < 0 ? html.size() : end + 1;
}

}  // namespace

QString SavedPagePolicy() {
  return QStringLiteral("default-src 'none'; img-src 'self' file: data:; style-src 'unsafe-inline'; form-action 'none'; base-uri 'none'");
}

QString InertHtml(const QString& source, const PictureFor& pictureFor, const QString& bodyStart) {
  static const QRegularExpression tagName(QStringLiteral("^[a-z][a-z0-9-]*(:[a-z][a-z0-9-]*)?$"));
  // Controls but the line ends and tab are no text (an ESC switches a reader's charset).
  QString html = source;
  html.replace(QLatin1Char('\f'), QLatin1Char(' '));
  html.removeIf([](QChar c) {
    return (c.unicode() < 0x20 && c != QLatin1Char('\t') && c != QLatin1Char('\n') && c != QLatin1Char('\r')) || c.unicode() == 0x7F;
  });
  QSet<QString> savedFiles;
  QString out;
  out.reserve(html.size() + 256);
  qsizetype policyAt = -1;  // where the policy goes: after a leading document type
  bool bodyStarted = false;
  const qsizetype n = html.size();
  qsizetype i = 0;
  while (i < n) {
    const QChar c = html[i];
    if (c != QLatin1Char('<')) {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 >= n) {
      out += QLatin1String("&lt;");
      ++i;
      continue;
    }
    const QChar next = html[i + 1];
    if (html.mid(i, 4) == QLatin1String("<!--")) {
      // Comments go: old browsers read conditional ones as markup.
      const qsizetype end = html.indexOf(QLatin1String("-->"), i + 4);
      i = end < 0 ? n : end + 3;
    } else if (next == QLatin1Char('!') || next == QLatin1Char('?')) {
      const qsizetype end = html.indexOf(QLatin1Char('>'), i);
      const QString declaration = html.mid(i, end < 0 ? n - i : end + 1 - i);
      if (declaration.startsWith(QLatin1String("<!doctype"), Qt::CaseInsensitive) && declaration.indexOf(QLatin1Char('<'), 1) < 0 &&
          end >= 0) {
        QString before = out;
        before.remove(QChar(0xFEFF));  // a byte order mark or blanks may come first
        if (before.trimmed().isEmpty()) policyAt = out.size() + declaration.size();
        out += declaration;
      }
      i = end < 0 ? n : end + 1;
    } else if (next == QLatin1Char('/')) {
      const qsizetype end = html.indexOf(QLatin1Char('>'), i);
      qsizetype k = i + 2;
      while (k < n && !IsHtmlSpace(html[k]) && html[k] != QLatin1Char('/') && html[k] != QLatin1Char('>')) ++k;
      const QString name = html.mid(i + 2, k - i - 2).toLower();
      if (end >= 0 && IsAsciiLetter(html[i + 2]) && tagName.match(name).hasMatch() && !DroppedTags().contains(name))
        out += QStringLiteral("</") + name + QLatin1Char('>');
      i = end < 0 ? n : end + 1;
    } else if (IsAsciiLetter(next)) {
      Tag tag;
      const qsizetype end = ReadStartTag(html, i + 1, &tag);
      if (end < 0) break;  // a tag the input ends inside is no tag to the browser either
      i = end;
      // Scripts go with what they hold; so do noembed and noframes, whose text no browser shows.
      if (tag.name == QLatin1String("script") || tag.name == QLatin1String("noembed") || tag.name == QLatin1String("noframes")) {
        i = AfterTag(html, EndTagAt(html, tag.name, i));
        continue;
      }
      if (!tagName.match(tag.name).hasMatch() || DroppedTags().contains(tag.name)) continue;
      if (tag.name == QLatin1String("meta") && !IsMetaKept(tag)) continue;
      // A title or text area holds text up to its end tag (character references read), an xmp
      // or plaintext element shows its text as it stands: no tag starts inside them.
      const bool rcdata = tag.name == QLatin1String("title") || tag.name == QLatin1String("textarea");
      const bool rawText = tag.name == QLatin1String("xmp") || tag.name == QLatin1String("plaintext");
      // A "/" ends no element but a void one: "<title/>" opens a title all the same.
      if (rcdata || rawText || tag.name == QLatin1String("style")) tag.selfClosing = false;
      if (rcdata || rawText) {
        const qsizetype close = tag.name == QLatin1String("plaintext") ? n : EndTagAt(html, tag.name, i);
        QString text = html.mid(i, close - i);
        if (rawText) text.replace(QLatin1Char('&'), QLatin1String("&amp;"));
        text.replace(QLatin1Char('<'), QLatin1String("&lt;"));
        if (rawText) out += QStringLiteral("<pre>") + text + QStringLiteral("</pre>");
        else out += Written(tag, pictureFor, &savedFiles) + text + QStringLiteral("</") + tag.name + QLatin1Char('>');
        i = AfterTag(html, close);
        continue;
      }
      out += Written(tag, pictureFor, &savedFiles);
      if (tag.name == QLatin1String("body") && !bodyStarted) {
        out += bodyStart;
        bodyStarted = true;
      }
      if (tag.name == QLatin1String("style")) {
        // Style sheets are raw text up to their end tag; old ones hide in "<!--" and "-->", which
        // stay. No other "<" is left to start a tag, wherever a browser takes the element to be.
        // The message's own pictures point at the saved files; other url()s go.
        const qsizetype close = EndTagAt(html, tag.name, i);
        bool unresolved = false;
        const QString sheet = CssWithPictures(html.mid(i, close - i), pictureFor, &savedFiles, &unresolved);
        for (qsizetype k = 0; k < sheet.size(); ++k) {
          if (sheet[k] == QLatin1Char('<') && sheet.mid(k, 4) != QLatin1String("<!--")) out += QLatin1String("&lt;");
          else out += sheet[k];
        }
        out += QStringLiteral("</style>");
        i = AfterTag(html, close);
      }
    } else {
      out += QLatin1String("&lt;");
      ++i;
    }
  }
  const QString policy =
      QStringLiteral("<meta charset=\"utf-8\">\n<meta http-equiv=\"Content-Security-Policy\" content=\"") + SavedPagePolicy() + QStringLiteral("\">\n");
  out.insert(policyAt < 0 ? 0 : policyAt, bodyStarted ? policy : policy + bodyStart);
  return out;
}

}  // namespace mapi

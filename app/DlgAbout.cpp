/*
 * Builds the About dialog by hand at fixed positions, converting dialog-unit coordinates to pixels
 * with fixed integer ratios. The constructor places the two images and three text labels, reads
 * the three addresses from the settings' address section (falling back to built-in defaults),
 * makes them into link labels, and then calls OnInitDialog to fill in the texts. A clicked link is
 * handed to OpenWebAddress. paintEvent draws two separator lines on top of the standard painting.
 */
#include "app/DlgAbout.h"

#include "app/AppSettingsNames.h"
#include "app/ResourceImages.h"
#include "app/WebAddress.h"
#include "platform/Settings.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace {

// Dialog units of the dialog's font to pixels.
int Dx(int units) { return units * 3 / 2; }
// Integer division truncates: Dy(190) is 308 pixels (2470 / 8 = 308.75), and Dx(361) is 541.
int Dy(int units) { return units * 13 / 8; }

QFont BoldFont(const QWidget* widget) {
  QFont font = widget->font();
  font.setBold(true);
  return font;
}

}  // namespace

CDlgAbout::CDlgAbout(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("DlgAbout"));
  // The fixed size means the absolute geometries below never have to follow a resize.
  setFixedSize(Dx(361), Dy(190));
  setWindowTitle(QStringLiteral("About"));

  auto* banner = new QLabel(this);
  banner->setGeometry(0, 0, Dx(362), Dy(28));
  // The pixmap is rendered at the label's current size, so setGeometry must run before this line.
  banner->setPixmap(LoadProgramIcon(IDB_ABOUT_BANNER).pixmap(banner->size()));
  banner->setScaledContents(true);
  auto* side = new QLabel(this);
  side->setGeometry(0, Dy(27), Dx(113), Dy(164));
  side->setPixmap(LoadProgramIcon(IDB_ABOUT_SIDE).pixmap(side->size()));
  side->setScaledContents(true);

  auto makeStatic = [this](int y) {
    auto* label = new QLabel(this);
    label->setGeometry(Dx(123), Dy(y), Dx(231), Dy(11));
    return label;
  };
  m_wndProductName = makeStatic(39);
  m_wndVersion = makeStatic(57);
  m_wndNotice = makeStatic(75);

  // The addresses are read once, when the dialog is built; an entry missing from the settings
  // gives the compiled default.
  const AppSettings settings(QString::fromLatin1(kRegistryKey), QString::fromLatin1(kProfileName));
  const QString section = QString::fromLatin1(kAddressesSection);
  const QString web = settings.GetProfileString(section, QString::fromLatin1(kHomePageEntry),
                                                QString::fromLatin1(kDefaultHomePage));
  const QString support = settings.GetProfileString(section, QString::fromLatin1(kSupportMailEntry),
                                                    QString::fromLatin1(kDefaultSupportMail));
  const QString sales = settings.GetProfileString(section, QString::fromLatin1(kSalesMailEntry),
                                                  QString::fromLatin1(kDefaultSalesMail));
  m_wndWebLink = MakeLink(106, 90, web, web);
  // Mail addresses get a mailto: prefix only in the link target; the visible text stays the bare
  // address.
  m_wndSupportLink = MakeLink(124, 81, support, QStringLiteral("mailto:") + support);
  m_wndSalesLink = MakeLink(142, 76, sales, QStringLiteral("mailto:") + sales);
  m_wndWebLink->setProperty("controlId", 1157);
  m_wndSupportLink->setProperty("controlId", 1152);
  m_wndSalesLink->setProperty("controlId", 1115);

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setGeometry(Dx(304), Dy(168), Dx(50), Dy(14));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);

  // Must run last, because it writes into the three labels created above; called earlier, it would
  // use unset pointers.
  OnInitDialog();
}

QLabel* CDlgAbout::MakeLink(int y, int width, const QString& text, const QString& target) {
  auto* link = new QLabel(this);
  // The width never drops below Dx(200), which is 300 pixels. For example, a width of 90 gives
  // Dx(90) = 135, so 300 is used.
  link->setGeometry(Dx(123), Dy(y), qMax(Dx(width), Dx(200)), Dy(14));
  link->setTextFormat(Qt::RichText);
  // Both parts are HTML-escaped, so a settings value containing < or & cannot break the anchor
  // markup. The unescaped target is also kept in the linkTarget property.
  link->setText(QStringLiteral("<a href=\"%1\">%2</a>").arg(target.toHtmlEscaped(), text.toHtmlEscaped()));
  link->setProperty("linkTarget", target);
  link->setCursor(Qt::PointingHandCursor);
  connect(link, &QLabel::linkActivated, this, [](const QString& href) { OpenWebAddress(href); });
  return link;
}

bool CDlgAbout::OnInitDialog() {
  setWindowTitle(QStringLiteral("About Tarvox Pelinor"));
  m_wndProductName->setText(QStringLiteral("Tarvox Pelinor"));
  m_wndVersion->setText(QStringLiteral("Version: 24.5"));
  m_wndNotice->setText(QStringLiteral("Copyright \u00a9 Tarvox Software. All rights reserved."));
  // Bolds the labels after their texts are set, starting each from that label's own current font.
  for (QLabel* label : {m_wndProductName, m_wndVersion, m_wndNotice}) label->setFont(BoldFont(label));
  return true;
}

void CDlgAbout::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::Mid));
  const QRect client = rect();
  // The line positions follow the client height. At the fixed height of 308 pixels, the upper line
  // lies at 164 and the lower at 258.
  painter.drawLine(kLineLeft, UpperLineY(client.height()), client.right(), UpperLineY(client.height()));
  painter.drawLine(kLineLeft, LowerLineY(client.height()), client.right(), LowerLineY(client.height()));
}

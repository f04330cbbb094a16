#include "browse/BrowseImages.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <functional>

namespace {

using Drawing = std::function<void(QPainter&)>;

QIcon Draw(int width, int height, const Drawing& draw) {
  QPixmap pixmap(width, height);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing, true);
  draw(p);
  p.end();
  return QIcon(pixmap);
}

const QColor kInk(60, 60, 60);
const QColor kPaper(250, 250, 245);
const QColor kFolder(230, 190, 80);
const QColor kBlue(40, 90, 200);
const QColor kRed(210, 30, 30);
const QColor kGreen(40, 150, 60);

void Page(QPainter& p) {
  p.setPen(kInk);
  p.setBrush(kPaper);
  p.drawRect(3, 1, 10, 14);
  p.drawLine(5, 5, 11, 5);
  p.drawLine(5, 8, 11, 8);
  p.drawLine(5, 11, 9, 11);
}
void PstPage(QPainter& p) {
  Page(p);
  p.setBrush(kBlue);
  p.drawRect(8, 9, 6, 6);
}
void Calendar(QPainter& p) {
  p.setPen(kInk);
  p.setBrush(kPaper);
  p.drawRect(1, 3, 14, 12);
  p.setBrush(kRed);
  p.drawRect(1, 3, 14, 3);
  p.setPen(kInk);
  for (int x = 4; x <= 12; x += 4)
    for (int y = 8; y <= 12; y += 3) p.drawPoint(x, y);
}
void PadWithPen(QPainter& p) {
  p.setPen(kInk);
  p.setBrush(kPaper);
  p.drawRect(1, 2, 10, 13);
  p.setPen(QPen(kBlue, 2));
  p.drawLine(8, 12, 14, 3);
}
void Tray(QPainter& p, bool down) {
  p.setPen(kInk);
  p.setBrush(QColor(200, 200, 210));
  p.drawRect(1, 9, 14, 6);
  p.setPen(QPen(down ? kBlue : kGreen, 2));
  p.drawLine(8, 1, 8, 9);
  if (down) {
    p.drawLine(5, 6, 8, 9);
    p.drawLine(11, 6, 8, 9);
  } else {
    p.drawLine(5, 4, 8, 1);
    p.drawLine(11, 4, 8, 1);
  }
}
void Notebook(QPainter& p) {
  p.setPen(kInk);
  p.setBrush(QColor(120, 160, 220));
  p.drawRect(3, 1, 11, 14);
  for (int y = 3; y <= 13; y += 3) p.drawEllipse(QPointF(3, y), 1.5, 1.5);
}
void StickyNote(QPainter& p) {
  p.setPen(kInk);
  p.setBrush(QColor(255, 240, 120));
  p.drawRect(1, 1, 12, 12);
  p.setPen(QPen(kInk, 2));
  p.drawLine(9, 14, 15, 8);
}
void Envelope(QPainter& p, bool open) {
  p.setPen(kInk);
  p.setBrush(open ? kPaper : QColor(255, 230, 150));
  p.drawRect(1, 4, 14, 10);
  if (open) {
    p.drawLine(1, 4, 8, 0);
    p.drawLine(15, 4, 8, 0);
  }
  p.drawLine(1, 4, 8, 10);
  p.drawLine(15, 4, 8, 10);
}
void EnvelopeWithPen(QPainter& p) {
  Envelope(p, false);
  p.setPen(QPen(kBlue, 2));
  p.drawLine(9, 14, 15, 6);
}
void Clipboard(QPainter& p) {
  p.setPen(kInk);
  p.setBrush(QColor(200, 160, 110));
  p.drawRect(2, 2, 12, 13);
  p.setBrush(kPaper);
  p.drawRect(4, 4, 8, 9);
  p.setPen(QPen(kGreen, 2));
  p.drawLine(5, 8, 7, 11);
  p.drawLine(7, 11, 12, 5);
}
void RecycleBin(QPainter& p) {
  p.setPen(kInk);
  p.setBrush(QColor(170, 190, 200));
  p.drawRect(3, 4, 10, 11);
  p.drawRect(2, 2, 12, 2);
  p.drawLine(6, 6, 6, 13);
  p.drawLine(10, 6, 10, 13);
}
void Folder(QPainter& p, bool open) {
  p.setPen(kInk);
  p.setBrush(kFolder);
  p.drawRect(1, 3, 6, 3);
  p.drawRect(1, 5, 14, 9);
  if (open) {
    p.setBrush(QColor(250, 215, 120));
    QPolygon flap;
    flap << QPoint(3, 8) << QPoint(15, 8) << QPoint(13, 14) << QPoint(1, 14);
    p.drawPolygon(flap);
  }
}
void ContactCard(QPainter& p) {
  p.setPen(kInk);
  p.setBrush(kPaper);
  p.drawRect(1, 3, 14, 10);
  p.setBrush(kBlue);
  p.drawEllipse(QPointF(5, 7), 2, 2);
  p.drawLine(9, 6, 13, 6);
  p.drawLine(9, 9, 13, 9);
}
void DataFileWithClock(QPainter& p) {
  Page(p);
  p.setBrush(Qt::white);
  p.setPen(kInk);
  p.drawEllipse(QPointF(11, 11), 4, 4);
  p.drawLine(11, 11, 11, 8);
  p.drawLine(11, 11, 13, 11);
}
void Person(QPainter& p, int cx, const QColor& colour) {
  p.setPen(kInk);
  p.setBrush(colour);
  p.drawEllipse(QPointF(cx, 5), 2.5, 2.5);
  p.drawRoundedRect(cx - 4, 9, 8, 6, 2, 2);
}
void PersonOnTile(QPainter& p) {
  p.setPen(kInk);
  p.setBrush(QColor(220, 230, 240));
  p.drawRect(0, 0, 15, 15);
  Person(p, 8, kBlue);
}
void GroupOfPeople(QPainter& p) {
  Person(p, 5, kGreen);
  Person(p, 11, kBlue);
}
void Exclamation(QPainter& p, const QColor& colour, int width, int height) {
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  const int cx = width / 2;
  p.drawRect(cx - 1, 1, 3, height - 6);
  p.drawRect(cx - 1, height - 3, 3, 2);
}
void DownArrow(QPainter& p) {
  p.setPen(Qt::NoPen);
  p.setBrush(kBlue);
  p.drawRect(6, 2, 4, 7);
  QPolygon head;
  head << QPoint(3, 8) << QPoint(13, 8) << QPoint(8, 14);
  p.drawPolygon(head);
}
void Flag(QPainter& p, const QColor& colour, int height) {
  p.setPen(QPen(kInk, 1));
  p.drawLine(2, 1, 2, height - 1);
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawRect(3, 1, 8, height / 2);
}
void PaperClip(QPainter& p, int width, int height) {
  p.setPen(QPen(kInk, 1.3));
  p.setBrush(Qt::NoBrush);
  QPainterPath clip;
  const qreal l = width * 0.3, r = width * 0.7, t = 1.5, b = height - 1.5;
  clip.moveTo(r, t + 3);
  clip.lineTo(r, b - 2);
  clip.arcTo(l, b - 4, r - l, 4, 0, -180);
  clip.lineTo(l, t + 2);
  clip.arcTo(l, t, (r - l) * 0.7, 3, 180, -180);
  clip.lineTo(l + (r - l) * 0.7, b - 4);
  p.drawPath(clip);
}

}  // namespace

const QList<QIcon>& FolderImages() {
  static const QList<QIcon> images = {
      Draw(16, 16, PstPage),                                   // 0
      Draw(16, 16, Calendar),                                  // 1
      Draw(16, 16, PadWithPen),                                // 2
      Draw(16, 16, [](QPainter& p) { Tray(p, true); }),        // 3
      Draw(16, 16, Notebook),                                  // 4
      Draw(16, 16, StickyNote),                                // 5
      Draw(16, 16, [](QPainter& p) { Tray(p, false); }),       // 6
      Draw(16, 16, EnvelopeWithPen),                           // 7
      Draw(16, 16, Clipboard),                                 // 8
      Draw(16, 16, RecycleBin),                                // 9
      Draw(16, 16, [](QPainter& p) { Folder(p, false); }),     // 10
      Draw(16, 16, ContactCard),                               // 11
      Draw(16, 16, DataFileWithClock),                         // 12
      Draw(16, 16, [](QPainter& p) { Folder(p, true); }),      // 13
      Draw(16, 16, PersonOnTile),                              // 14
      Draw(16, 16, GroupOfPeople),                             // 15
  };
  return images;
}

const QList<QIcon>& ItemRowImages() {
  static const QList<QIcon> images = {
      Draw(16, 16, [](QPainter& p) { Envelope(p, false); }),              // 0
      Draw(16, 16, [](QPainter& p) { Envelope(p, true); }),               // 1
      Draw(16, 16, [](QPainter& p) { Exclamation(p, kRed, 16, 16); }),    // 2
      Draw(16, 16, DownArrow),                                            // 3
      Draw(16, 16, [](QPainter& p) { Flag(p, kRed, 16); }),               // 4
      Draw(16, 16, [](QPainter& p) { PaperClip(p, 16, 16); }),            // 5
      Draw(16, 16, PstPage),                                              // 6
      Draw(16, 16, Calendar),                                             // 7
      Draw(16, 16, PadWithPen),                                           // 8
      Draw(16, 16, [](QPainter& p) { Tray(p, true); }),                   // 9
      Draw(16, 16, Notebook),                                             // 10
      Draw(16, 16, StickyNote),                                           // 11
      Draw(16, 16, [](QPainter& p) { Tray(p, false); }),                  // 12
      Draw(16, 16, EnvelopeWithPen),                                      // 13
      Draw(16, 16, Clipboard),                                            // 14
      Draw(16, 16, RecycleBin),                                           // 15
      Draw(16, 16, [](QPainter& p) { Folder(p, false); }),                // 16
      Draw(16, 16, ContactCard),                                          // 17
      Draw(16, 16, GroupOfPeople),                                        // 18
  };
  return images;
}

const QList<QIcon>& ItemHeaderImages() {
  static const QList<QIcon> images = {
      Draw(12, 13, [](QPainter& p) {
        p.setPen(kInk);
        p.setBrush(kPaper);
        p.drawRect(2, 1, 8, 11);
      }),
      Draw(12, 13, [](QPainter& p) { Exclamation(p, kRed, 12, 13); }),
      Draw(12, 13, [](QPainter& p) { PaperClip(p, 12, 13); }),
      Draw(12, 13, [](QPainter& p) { Flag(p, kRed, 13); }),
  };
  return images;
}

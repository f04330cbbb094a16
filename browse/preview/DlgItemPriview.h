#pragma once
// The "Item Body" tab: subject, sender and date above the item's body in the web viewer.

#include <QFont>
#include <QString>
#include <QWidget>

class CWebBrowser2;
class QLabel;

class CDlgItemPriview : public QWidget {
  Q_OBJECT

 public:
  explicit CDlgItemPriview(QWidget* parent = nullptr);

  int OnInitDialog();
  // Stores the texts and shows the "From:" and date captions (an appointment's is "When:").
  void SetHeader(const QString& subject, const QString& sender, const QString& date,
                 const QString& dateCaption = QStringLiteral("Date:"));
  // The subject and sender as far as they fit; their labels' tooltips hold the whole texts.
  QString Subject() const { return m_strSubject; }
  void ApplyHeaderTexts();
  void ShowHeaderLabels(bool show);
  // Shows the MHTML file at path; a file that is missing or empty shows why instead.
  void Navigate(const QString& path);
  // Replaces the body with the reason it cannot be shown.
  void ShowBodyProblem(const QString& reason);
  // Says above the body what of the item could not be recovered; empty hides the note.
  void SetLostNote(const QString& note);
  QString LostNote() const { return m_strLostNote; }
  QLabel* LostNoteLabel() const { return m_pLostNote; }

  CWebBrowser2* Browser() const { return m_pBrowser; }
  QLabel* SubjectLabel() const { return m_pSubject; }
  QLabel* SenderLabel() const { return m_pSender; }
  QLabel* DateLabel() const { return m_pDate; }
  QLabel* SentCaption() const { return m_pSentCaption; }
  QLabel* DateCaption() const { return m_pDateCaption; }
  // The file last shown, empty while the body area shows a problem.
  QString ShownFile() const { return m_strShownFile; }
  // The reason shown in the body area, empty while a file is shown.
  QString ShownProblem() const { return m_strProblem; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QLabel* MakeStatic(int id, const QString& text, const QRect& dialogUnits);
  void LayoutHeader();

  CWebBrowser2* m_pBrowser = nullptr;
  QLabel* m_pSubject = nullptr;      // 1056
  QLabel* m_pSentCaption = nullptr;  // 1060
  QLabel* m_pSender = nullptr;       // 1057
  QLabel* m_pDateCaption = nullptr;  // 1062
  QLabel* m_pDate = nullptr;         // 1059
  QLabel* m_pLostNote = nullptr;
  QString m_strLostNote;
  QString m_strSubject;
  QString m_strSender;
  QString m_strDate;
  QString m_strShownFile;
  QString m_strProblem;
  bool m_bInitialized = false;
  QFont m_subjectFont;
};

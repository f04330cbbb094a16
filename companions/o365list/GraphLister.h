#pragma once
// Lists an Office 365 tenant's mailboxes through Microsoft Graph: an access token the program
// got (or one for the user's address and password from the sign-in service), then the users with their mail addresses,
// page by page, waiting as long as the service asks when it throttles.

#include <QNetworkAccessManager>
#include <QObject>
#include <QSet>
#include <QUrl>
#include <functional>

class QNetworkReply;

namespace o365 {

struct GraphEndpoints {
  QUrl login;  // sign-in service (token endpoint below it)
  QUrl graph;  // Graph service
  QString error;
  // The endpoints of the cloud the user chose: the chosen address names the cloud; any other
  // HTTPS address names none (the chosen cloud's serve). Settings "Office365/LoginUrl" and
  // "Office365/GraphUrl" win; a Graph host that the token is not for is an error (nothing is sent).
  static GraphEndpoints ForServer(const QString& serverAddress);
};

class GraphLister : public QObject {
  Q_OBJECT

 public:
  using Done = std::function<void(const QString& result)>;
  explicit GraphLister(QObject* parent = nullptr);

  // Signs in; calls done with an empty text on success, else with the reason.
  void Connect(const QString& address, const QString& password, const QString& serverAddress,
               Done done);
  // Uses an access token the program got; it cannot be renewed here.
  void UseToken(const QByteArray& token, const QString& serverAddress, Done done);
  // Lists the mailboxes; calls done with the output file's content: the records, or a reason.
  // With a token of the program that Graph refuses as expired, the output is kRenewTokenTag once:
  // the program sends a fresh token and Resume goes on from the page that was refused.
  void List(bool grantFullAccess, Done done);
  void Resume(Done done);
  void Stop();

 private:
  void RequestToken(std::function<void(const QString& error)> next);
  void RequestPage(const QUrl& url);
  void Finish(const QString& result);
  QNetworkRequest MakeRequest(const QUrl& url) const;

  QNetworkAccessManager m_network;
  GraphEndpoints m_endpoints;
  QString m_address;
  QString m_password;
  QByteArray m_token;
  QStringList m_records;
  Done m_done;
  QNetworkReply* m_reply = nullptr;
  QUrl m_resumeAt;  // the page refused for an expired token of the program
  QSet<QUrl> m_pagesAsked;  // the pages of this listing, against a next link back to one of them
  QSet<QString> m_usersRead;  // the ids of the users on its pages, against a page given again by another link
  int m_retries = 0;
  bool m_renewed = false;
  bool m_stopped = false;
};

}  // namespace o365

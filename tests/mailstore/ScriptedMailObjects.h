#pragma once
// Automation objects answered by script, for the rules of the mailbox session that no real
// server can be made to show on demand (a profile chosen in a dialog, a store of another kind,
// a recordset that fails half-way). Unknown members fail as the stand-in fails them.

#include "platform/automation/ClassRegistry.h"
#include "platform/automation/DispatchObject.h"
#include "platform/automation/Recordset.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>

namespace scripted {

struct CallLog {
  QStringList calls;  // "Name.0x12", in order
  bool Has(const QString& call) const { return calls.contains(call); }
};

class Object : public DispatchObject {
 public:
  using Handler = std::function<Variant(const VariantList&)>;

  Object(QString name, std::shared_ptr<CallLog> log) : m_name(std::move(name)), m_log(std::move(log)) {}

  Object& On(DISPID dispid, Handler handler) {
    m_handlers[dispid] = std::move(handler);
    return *this;
  }
  Object& Returns(DISPID dispid, const Variant& value) {
    return On(dispid, [value](const VariantList&) { return value; });
  }
  Object& Fails(DISPID dispid, const QString& text) {
    return On(dispid, [text](const VariantList&) -> Variant { throw DispatchException(text); });
  }
  // A member that answers another object of the script (one new reference per answer).
  Object& Gives(DISPID dispid, Object* object) {
    return On(dispid, [object](const VariantList&) { return object ? Variant(object) : Variant(); });
  }

  Variant Invoke(DISPID dispid, unsigned short flags, const VariantList& args) override {
    m_log->calls << QStringLiteral("%1.0x%2").arg(m_name).arg(static_cast<quint32>(dispid), 0, 16);
    if (flags & DISPATCH_PROPERTYPUT) {
      puts[dispid] = args.empty() ? Variant() : args.back();
      if (!m_handlers.count(dispid)) return Variant();
    }
    const auto it = m_handlers.find(dispid);
    if (it == m_handlers.end())
      throw DispatchException(QStringLiteral("%1.0x%2: MAPI_E_NO_SUPPORT (0x80040102)")
                                  .arg(m_name)
                                  .arg(static_cast<quint32>(dispid), 0, 16));
    return it->second(args);
  }

  const QString& Name() const { return m_name; }
  std::map<DISPID, Variant> puts;

 private:
  QString m_name;
  std::shared_ptr<CallLog> m_log;
  std::map<DISPID, Handler> m_handlers;
};

// A query's answer: rows of two text columns; failAt makes the walk fail on that row.
class Rows : public Object, public Recordset {
 public:
  Rows(std::shared_ptr<CallLog> log, std::vector<QStringList> rows, long reportedCount, int failAt = -1)
      : Object(QStringLiteral("Rows"), std::move(log)), m_rows(std::move(rows)), m_count(reportedCount),
        m_failAt(failAt) {
    Returns(0x4c, Variant());  // Close
  }
  long RecordCount() const override { return m_count; }
  bool IsEOF() const override { return m_at >= static_cast<int>(m_rows.size()); }
  void MoveFirst() override { m_at = 0; }
  void MoveNext() override {
    ++m_at;
    if (m_at == m_failAt) throw DispatchException(QStringLiteral("Rows.MoveNext: MAPI_E_NETWORK_ERROR (0x80040115)"));
  }
  Variant FieldValue(const Variant& index) const override { return Variant(m_rows[m_at].value(index.ToInt())); }
  void Close() override {}

 private:
  std::vector<QStringList> m_rows;
  long m_count;
  int m_failAt;
  int m_at = 0;
};

// Owns the scripted objects of one test; the session class answers with a fresh session that
// the test scripts through onSession.
class World {
 public:
  World() : log(std::make_shared<CallLog>()) {}
  ~World() {
    ClassRegistry::Instance().Unregister(QStringLiteral("Redemption.RDOSession"));
    for (Object* object : m_objects) object->Release();
  }

  Object* Make(const QString& name) {
    auto* object = new Object(name, log);
    m_objects.push_back(object);
    return object;
  }
  Rows* MakeRows(std::vector<QStringList> rows, long reportedCount, int failAt = -1) {
    auto* object = new Rows(log, std::move(rows), reportedCount, failAt);
    m_objects.push_back(object);
    return object;
  }

  // A store of the given kind and name whose visible root folder is named rootName.
  Object* Store(const QString& name, int kind, const QString& entryId = QString()) {
    Object* store = Make(QStringLiteral("Store[%1]").arg(name));
    Object* root = Make(QStringLiteral("Root[%1]").arg(name));
    root->Returns(0x0, Variant(QStringLiteral("Root of ") + name)).Gives(0xe, store);
    store->Returns(0xa, Variant(name)).Returns(0x65, Variant(kind)).Returns(0x9, Variant(entryId.isEmpty() ? name : entryId))
        .Gives(0x68, root).Gives(0x67, root).Returns(0x60050025, Variant(false));
    return store;
  }

  // Registers the session class; each created session is scripted by onSession.
  void RegisterSession(std::function<void(Object&)> script) {
    onSession = std::move(script);
    ClassRegistry::Instance().Register(QStringLiteral("Redemption.RDOSession"),
                                       QStringLiteral("{29AB7A12-B531-450E-8F7A-EA94C2F3C05F}"), [this] {
                                         auto* session = new Object(QStringLiteral("Session"), log);
                                         session->Returns(0x12, Variant());
                                         onSession(*session);
                                         lastSession = session;
                                         return session;
                                       });
  }

  std::shared_ptr<CallLog> log;
  std::function<void(Object&)> onSession;
  Object* lastSession = nullptr;  // not owned: the session under test holds it

 private:
  std::vector<Object*> m_objects;
};

}  // namespace scripted

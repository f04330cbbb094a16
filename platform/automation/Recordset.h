#pragma once
// The recordset interface of an SQL query's answer, reached from the dispatch object that
// answered the query (in place of asking the object for the ADO recordset interface).

#include "platform/automation/DispatchObject.h"

class Recordset {
 public:
  virtual ~Recordset() = default;
  virtual long RecordCount() const = 0;
  virtual bool IsEOF() const = 0;
  virtual void MoveFirst() = 0;
  virtual void MoveNext() = 0;
  // The value of a field of the current row by position (VT_I2 or VT_I4) or name.
  virtual Variant FieldValue(const Variant& index) const = 0;
  virtual void Close() = 0;
};

// The object's recordset interface (no new reference), or null when it offers none.
inline Recordset* QueryRecordset(DispatchObject* object) { return dynamic_cast<Recordset*>(object); }

#pragma once
// A self-describing value passed to and returned from automation calls.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

class DispatchObject;

enum VariantType : unsigned short {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R8 = 5,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_I8 = 20,
  VT_UI1_ARRAY = 0x2011,  // a byte array (binary property values)
  VT_VARIANT_ARRAY = 0x200C,  // an array of values (column sets, table rows)
};

class Variant;
using VariantList = std::vector<Variant>;

// Holds one value; a dispatch value keeps its object alive (reference counted).
class Variant {
 public:
  Variant() = default;
  Variant(int value);  // NOLINT: VT_I4 from any 32-bit integer
  Variant(std::int64_t value);
  Variant(double value);
  Variant(bool value);
  Variant(const QString& value);
  Variant(const char* value);
  Variant(const QByteArray& bytes);
  Variant(DispatchObject* object);  // takes its own reference
  static Variant Null();
  static Variant Date(double oleDate);
  static Variant Error(std::int32_t scode);
  static Variant Short(std::int16_t value);
  static Variant Array(VariantList values);

  Variant(const Variant& other);
  Variant& operator=(const Variant& other);
  Variant(Variant&& other) noexcept;
  Variant& operator=(Variant&& other) noexcept;
  ~Variant();

  VariantType vt() const { return m_vt; }
  bool IsEmpty() const { return m_vt == VT_EMPTY; }

  // Conversions follow the usual coercion rules; a failed coercion gives 0, false or "".
  std::int32_t ToInt() const;
  std::int64_t ToInt64() const;
  double ToDouble() const;
  bool ToBool() const;
  QString ToString() const;
  QByteArray ToBytes() const;
  // The held object (no new reference), or null.
  DispatchObject* ToDispatch() const;
  // The elements of an array value; empty for any other type.
  const VariantList& ToArray() const;

  void Clear();

 private:
  void Retain();
  void Drop();

  VariantType m_vt = VT_EMPTY;
  std::int64_t m_int = 0;
  double m_double = 0;
  QString m_string;
  QByteArray m_bytes;
  DispatchObject* m_dispatch = nullptr;
  std::shared_ptr<const VariantList> m_array;  // shared: values are immutable once built
};

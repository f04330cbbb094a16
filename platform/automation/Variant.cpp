/*
 * One tagged value with a separate field per kind; only the field that matches m_vt has meaning. A
 * dispatch value holds one reference: the constructors and copies take it through Retain, and the
 * destructor, assignments and Clear give it up through Drop. A moved-from value becomes empty.
 * Each To* conversion switches on the tag, and a type it cannot convert answers 0, false or an
 * empty string.
 */
#include "platform/automation/Variant.h"

#include "platform/automation/DispatchObject.h"

Variant::Variant(int value) : m_vt(VT_I4), m_int(value) {}
Variant::Variant(std::int64_t value) : m_vt(VT_I8), m_int(value) {}
Variant::Variant(double value) : m_vt(VT_R8), m_double(value) {}
Variant::Variant(bool value) : m_vt(VT_BOOL), m_int(value ? 1 : 0) {}
Variant::Variant(const QString& value) : m_vt(VT_BSTR), m_string(value) {}
Variant::Variant(const char* value) : m_vt(VT_BSTR), m_string(QString::fromUtf8(value)) {}
Variant::Variant(const QByteArray& bytes) : m_vt(VT_UI1_ARRAY), m_bytes(bytes) {}
// A null object gives an empty value, and Retain then does nothing.
Variant::Variant(DispatchObject* object) : m_vt(object ? VT_DISPATCH : VT_EMPTY), m_dispatch(object) {
  Retain();
}

Variant Variant::Null() {
  Variant v;
  v.m_vt = VT_NULL;
  return v;
}

Variant Variant::Date(double oleDate) {
  Variant v(oleDate);
  v.m_vt = VT_DATE;
  return v;
}

Variant Variant::Error(std::int32_t scode) {
  Variant v;
  v.m_vt = VT_ERROR;
  v.m_int = scode;
  return v;
}

Variant Variant::Short(std::int16_t value) {
  Variant v;
  v.m_vt = VT_I2;
  v.m_int = value;
  return v;
}

Variant Variant::Array(VariantList values) {
  Variant v;
  v.m_vt = VT_VARIANT_ARRAY;
  // The list is immutable and shared, so copying the Variant copies only the pointer.
  v.m_array = std::make_shared<const VariantList>(std::move(values));
  return v;
}

Variant::Variant(const Variant& other)
    : m_vt(other.m_vt),
      m_int(other.m_int),
      m_double(other.m_double),
      m_string(other.m_string),
      m_bytes(other.m_bytes),
      m_dispatch(other.m_dispatch),
      m_array(other.m_array) {
  Retain();
}

Variant& Variant::operator=(const Variant& other) {
  if (this != &other) {
    // Copying before moving takes the new reference before the old one is dropped, so both
    // references stay counted while the old value is replaced.
    Variant copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Variant::Variant(Variant&& other) noexcept
    : m_vt(other.m_vt),
      m_int(other.m_int),
      m_double(other.m_double),
      m_string(std::move(other.m_string)),
      m_bytes(std::move(other.m_bytes)),
      m_dispatch(other.m_dispatch),
      m_array(std::move(other.m_array)) {
  // Clearing the source's pointer keeps its destructor from releasing the reference that now
  // belongs to this value.
  other.m_dispatch = nullptr;
  other.m_vt = VT_EMPTY;
}

Variant& Variant::operator=(Variant&& other) noexcept {
  if (this != &other) {
    Drop();
    m_vt = other.m_vt;
    m_int = other.m_int;
    m_double = other.m_double;
    m_string = std::move(other.m_string);
    m_bytes = std::move(other.m_bytes);
    m_dispatch = other.m_dispatch;
    m_array = std::move(other.m_array);
    other.m_dispatch = nullptr;
    other.m_vt = VT_EMPTY;
  }
  return *this;
}

Variant::~Variant() { Drop(); }

void Variant::Retain() {
  if (m_dispatch) m_dispatch->AddRef();
}

void Variant::Drop() {
  if (m_dispatch) {
    DispatchObject* object = m_dispatch;
    // The pointer is cleared before Release, so anything that runs while the object is deleted
    // sees no object here.
    m_dispatch = nullptr;
    object->Release();
  }
}

void Variant::Clear() {
  Drop();
  *this = Variant();
}

std::int64_t Variant::ToInt64() const {
  switch (m_vt) {
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_BOOL:
    case VT_ERROR:
      return m_int;
    case VT_R8:
    case VT_DATE:
      // Conversion truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
      return static_cast<std::int64_t>(m_double);
    case VT_BSTR: {
      bool ok = false;
      // " 42 " gives 42, but "4.5" gives 0 because toLongLong rejects a fraction.
      const qlonglong v = m_string.trimmed().toLongLong(&ok);
      return ok ? v : 0;
    }
    default:
      return 0;
  }
}

// Values outside the 32-bit range keep only their low 32 bits.
std::int32_t Variant::ToInt() const { return static_cast<std::int32_t>(ToInt64()); }

double Variant::ToDouble() const {
  switch (m_vt) {
    case VT_R8:
    case VT_DATE:
      return m_double;
    case VT_BSTR: {
      bool ok = false;
      const double v = m_string.trimmed().toDouble(&ok);
      return ok ? v : 0;
    }
    default:
      // Integer kinds go through ToInt64, so a true VT_BOOL gives 1.0 and a dispatch value gives
      // 0.
      return static_cast<double>(ToInt64());
  }
}

bool Variant::ToBool() const {
  if (m_vt == VT_BSTR) {
    const QString s = m_string.trimmed().toLower();
    // Any letter case of "true" gives true, and so does any nonzero integer text such as " 3 ";
    // "yes" and "0.5" give false.
    return s == QLatin1String("true") || (s.toLongLong() != 0);
  }
  if (m_vt == VT_R8 || m_vt == VT_DATE) return m_double != 0;
  return ToInt64() != 0;
}

QString Variant::ToString() const {
  switch (m_vt) {
    case VT_BSTR:
      return m_string;
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_ERROR:
      return QString::number(m_int);
    case VT_BOOL:
      // Booleans print as "True" and "False"; dispatch, array and byte values give an empty
      // string.
      return m_int ? QStringLiteral("True") : QStringLiteral("False");
    case VT_R8:
    case VT_DATE:
      return QString::number(m_double);
    default:
      return QString();
  }
}

QByteArray Variant::ToBytes() const {
  if (m_vt == VT_UI1_ARRAY) return m_bytes;
  if (m_vt == VT_BSTR) return m_string.toUtf8();
  return QByteArray();
}

DispatchObject* Variant::ToDispatch() const { return m_vt == VT_DISPATCH ? m_dispatch : nullptr; }

const VariantList& Variant::ToArray() const {
  // A static empty list keeps the returned reference valid for any type.
  static const VariantList empty;
  return m_array ? *m_array : empty;
}

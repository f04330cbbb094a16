#include "companions/pstengine/RecordBuilder.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace pstengine {

namespace {
constexpr uint32_t kPidMessageCodepage = 0x3FFD;
constexpr uint32_t kPidInternetCodepage = 0x3FDE;
}  // namespace

uint32_t ItemCodePage(const PropertyList& props) {
  for (uint32_t id : {kPidMessageCodepage, kPidInternetCodepage}) {
    const RawProperty* p = FindProperty(props, id);
    if (p && p->type == 0x0003) {
      const uint32_t cp = PropertyULong(p);
      if (cp != 0 && cp != 1200 && cp != 65001) return cp;
    }
  }
  return 0;
}

CQMPropertyData* NewValue(const RawProperty& p, uint32_t codePage) {
  auto* value = new CQMPropertyData(int32_t(p.id), p.type);
  if (!p.data.isEmpty()) {
    value->m_nSize = uint32_t(p.data.size());
    value->m_pData = new uint8_t[value->m_nSize];
    std::memcpy(value->m_pData, p.data.constData(), value->m_nSize);
  }
  value->m_nCodePage = codePage;
  return value;
}

CQMPropertyBag* BuildBag(const PropertyList& props, uint32_t codePage) {
  auto* bag = new CQMPropertyBag;
  bag->m_pTagged = new CQMPropertyList;
  bag->m_pNamed = new CQMNamedPropertyList;
  bag->m_pTagged->reserve(qsizetype(props.size()));
  for (const RawProperty& p : props) {
    if (p.id <= 0x7FFF) {
      bag->m_pTagged->append(NewValue(p, codePage));
    } else {
      auto* named = new CQMNamedProperty;
      named->m_nId = p.id;
      named->m_pValue = NewValue(p, codePage);
      bag->m_pNamed->append(named);
    }
  }
  return bag;
}

void MapNamedProperties(CQMPropertyBag* bag, const PropertyList& props) {
  if (!bag || !bag->m_pNamed) return;
  // The bag's named entries were added in the order of the properties above 0x7FFF.
  qsizetype index = 0;
  for (const RawProperty& p : props) {
    if (p.id <= 0x7FFF) continue;
    if (index >= bag->m_pNamed->size()) break;
    CQMNamedProperty* named = bag->m_pNamed->at(index++);
    if (!named || named->m_nId != p.id || !p.hasName) continue;
    named->m_strGuid = p.guid;
    if (p.numericName) {
      named->m_nId = p.nameNumber;
      named->m_strName.clear();
    } else {
      named->m_strName = p.name;
    }
    if (named->m_pValue) named->m_pValue->m_nId = int32_t(named->m_nId);
  }
}

void AddAppointmentDates(PropertyList* header) {
  constexpr uint32_t kPidStartDate = 0x0060, kPidEndDate = 0x0061;
  constexpr uint32_t kTypeSysTime = 0x0040;
  if (!IsAppointmentItem(*header)) return;
  static const QString kAppointmentSet = QStringLiteral("{00062002-0000-0000-C000-000000000046}");
  const auto named = [&](uint32_t lid) -> const RawProperty* {
    for (const RawProperty& p : *header)
      if (p.hasName && p.numericName && p.nameNumber == lid && p.type == kTypeSysTime && p.data.size() == 8 &&
          p.guid.compare(kAppointmentSet, Qt::CaseInsensitive) == 0)
        return &p;
    return nullptr;
  };
  for (const auto& [tag, lid] : {std::pair{kPidStartDate, 0x820Du}, std::pair{kPidEndDate, 0x820Eu}}) {
    if (FindProperty(*header, tag)) continue;
    const RawProperty* value = named(lid);
    if (!value) continue;
    RawProperty date;
    date.id = tag;
    date.type = kTypeSysTime;
    date.data = value->data;
    header->push_back(std::move(date));
  }
}

QString AttachmentFileName(const PropertyList& props) {
  for (uint32_t id : {0x3707u, 0x3704u, 0x3001u}) {
    // A name does not end at a NUL: "a" NUL "b.exe" keeps its extension.
    const QString text = PropertyText(FindProperty(props, id), NulInText::Dropped).trimmed();
    if (!text.isEmpty()) return text;
  }
  return {};
}

namespace {

// The embedded messages left out anywhere below content: each name once for each reason, while
// room lasts. cuts counts every one left out by its reason, unnamed those no line names for want
// of room; those past the item's count are told once in all, outside the room.
struct CutCounts {
  int cuts[5] = {};
  int unnamed[5] = {};
};

void AddCutMessages(const MessageContent& content, CQMLostValueList* lost, int* room, CutCounts* counts) {
  for (const AttachmentContent& a : content.attachments) {
    if (a.cut != AttachmentContent::Cut::None) {
      const int kind = int(a.cut);
      ++counts->cuts[kind];
      if (a.cut != AttachmentContent::Cut::TooMany) {
        CQMLostValue v{pstformat::kPidAttachData, AttachmentFileName(a.props), -1};
        v.m_cut = a.cut;
        const bool told = std::any_of(lost->begin(), lost->end(), [&](const CQMLostValue& o) {
          return o.m_cut == v.m_cut && o.m_strName == v.m_strName;
        });
        if (!told && *room > 0) {
          lost->append(v);
          --*room;
        } else if (!told) {
          ++counts->unnamed[kind];
        }
      }
    }
    if (a.embedded) AddCutMessages(*a.embedded, lost, room, counts);
  }
}

}  // namespace

CQMLostValueList LostValueRecords(const MessageContent& content) {
  CQMLostValueList lost;
  for (const LostValue& v : content.lost) {
    CQMLostValue value{v.id, QString(), v.size};
    value.m_nKept = v.kept;
    value.m_nLimit = v.overLimit;
    lost.append(value);
  }
  for (const AttachmentContent& a : content.attachments) {
    if (a.dataComplete) continue;
    const RawProperty* size = FindProperty(a.props, pstformat::kPidAttachSize);
    lost.append(CQMLostValue{pstformat::kPidAttachData, AttachmentFileName(a.props),
                             size ? int64_t(PropertyULong(size)) : -1});
  }
  int room = 20;
  CutCounts counts;
  AddCutMessages(content, &lost, &room, &counts);
  // Each reason is told with its count wherever its names were not all shown.
  for (const auto cut : {CQMLostValue::Cut::Loop, CQMLostValue::Cut::Repeat, CQMLostValue::Cut::TooDeep,
                         CQMLostValue::Cut::TooMany}) {
    const int kind = int(cut);
    if (counts.unnamed[kind] == 0 && !(cut == CQMLostValue::Cut::TooMany && counts.cuts[kind] > 0)) continue;
    CQMLostValue v{pstformat::kPidAttachData, QString(), counts.cuts[kind]};
    v.m_cut = cut;
    lost.append(v);
  }
  return lost;
}

}  // namespace pstengine

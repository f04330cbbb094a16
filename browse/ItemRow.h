#pragma once
// One row of the item list (also built by the search results): what it shows and, in hidden
// cells, the locators and marker that fetch the whole item again.

#include <QString>
#include <cstdint>

class CQMPropertyBag;

struct ST_ITEM_ROW {
  enum Column {
    kImportance = 0,
    kIcon = 1,
    kAttachment = 2,
    kFrom = 3,
    kSubject = 4,
    kDateTime = 5,
    kLocator2 = 6,
    kLocator1 = 7,
    kLocator3 = 8,
    kMarker = 9,
    kDateValue = 10,
    kColumnCount = 11
  };
  static constexpr int kNoImage = -1;

  // Kept small: a listing of a large folder holds one row per item. The shown date is made from
  // m_dDate when a cell asks for it, not kept as text.
  QString m_strFrom;                      // column 3
  QString m_strSubject;                   // column 4
  // What the engine could not recover of the item, one sentence a line; empty when whole.
  QString m_strLost;
  double m_dDate = 0.0;                   // column 10
  std::uint64_t m_nLocator1 = 0;          // column 7
  std::uint64_t m_nLocator3 = 0;          // column 8
  std::int32_t m_nLocator2 = 0;           // column 6
  std::int8_t m_nImportanceImage = kNoImage;  // column 0
  std::int8_t m_nIconImage = 1;           // column 1
  std::int8_t m_nAttachmentImage = kNoImage;  // column 2
  std::int8_t m_nMarker = 0;              // column 9
  // What column 5 shows: nothing, "Unknown Date", or m_dDate as a date of the status it was read
  // with (kDateShown plus its OleDateTime status).
  enum : std::uint8_t { kNoDateText = 0, kUnknownDate = 1, kDateShown = 2 };
  std::uint8_t m_nDateText = kNoDateText;

  // Column 5's text.
  QString DateText() const;

  // The marker byte handed back to the engine.
  std::uint8_t MarkerByte() const { return m_nMarker == 1 ? 1 : 0; }
  // Rows of marked (recovered) items show cells 0 to 8 in red.
  bool IsMarked() const { return m_nMarker == 1; }
  // Items that lost data show in the recovered items' colour, with what is missing as tooltip.
  bool IsDamaged() const { return !m_strLost.isEmpty(); }
};

// The row image of an item by its message class (any letter case) and read flag.
int GetItemIconIndex(const QString& messageClass, std::uint8_t read);

// The From text of an item header: name, or name<address>; an Exchange address is replaced by
// the SMTP address of named property 0x8235 when there is one.
QString GetItemFromText(const CQMPropertyBag& header);

class OleDateTime;

// The start and end of an appointment (or meeting item): its named start and end (the set
// {00062002-0000-0000-C000-000000000046}, 0x820D and 0x820E) where the engine has mapped them,
// else the start and end dates (0x0060, 0x0061). False for any other item or one without a start.
bool GetAppointmentTimes(const CQMPropertyBag& props, OleDateTime& start, OleDateTime& end);

// Fills a row from an item header of the engine; an appointment's date is its start.
ST_ITEM_ROW MakeItemRow(const CQMPropertyBag& header);

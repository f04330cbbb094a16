#pragma once
// Which items a save type holds: the calendar formats hold appointments, meetings and tasks, a
// vCard holds contacts; the other formats hold every item. An item of another kind is passed
// over by the save, not failed: nothing is wrong with it.

#include <QString>

// True when the save type (the index 0 "MSG Unicode" .. 7 "HTML") does not hold items of
// messageClass. An item whose class is not known is not passed over: the save tries it.
bool IsPassedOverBySaveType(int saveType, const QString& messageClass);

// The outcome's sentence for count items passed over by the save type; empty for none.
QString PassedOverSentence(int saveType, int count);

#pragma once
// Shown texts made from the program's templates ("Source File "<<SF>>" Items to ...").

#include <QList>
#include <QString>

#include <utility>

// The template with each of its placeholders replaced by its value, in one pass over the
// template alone: a value goes in as it is, even where it holds a placeholder itself (a file
// named "x<<TF>>y.pst" stays that name). Where two placeholders start at one place, the longer
// is taken.
QString FillTemplate(const QString& templateText, const QList<std::pair<QString, QString>>& values);

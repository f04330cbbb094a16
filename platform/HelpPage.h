#pragma once
// The program's help pages: HTML files shipped in the program folder, opened with the desktop's
// browser. A setting of the "Help" section may point a page elsewhere (a file or a web address).

#include <QString>

// The address of a help page: the setting "Help"/entry when it is given, else the file fileName
// in the program folder.
QString HelpPageAddress(const QString& entry, const QString& fileName);
// Opens a help page (a file or an http(s) address); says so in a message box when the file is
// missing or nothing could open it.
void OpenHelpPage(const QString& address);

#pragma once

#include <QString>

/// The program's title as the desktop shows it: the executable's file name
/// without its folder and without everything from its first "." on, the first
/// character unchanged and every later one in lower case.
QString programTitle(const QString &executablePath);

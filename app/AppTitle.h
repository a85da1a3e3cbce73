#pragma once

#include <QString>

/// The program's title as the desktop shows it: the executable's file name
/// without its folder and without everything from its first "." on, the first
/// character unchanged and every later one in lower case.
QString programTitle(const QString &executablePath);

/// The text of the error box for an exception's message: the message, with a
/// full stop added when its last character's code is above that of ".".
QString errorBoxText(const QString &message);

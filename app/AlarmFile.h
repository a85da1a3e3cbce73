#pragma once

#include <QString>
#include <QStringList>

/// Where the alarm sound "提示音乐.mp3" is looked for, in order: the
/// executable's folder, $XDG_DATA_HOME/lampwatch, each $XDG_DATA_DIRS/lampwatch.
QStringList alarmFileCandidates();
/// The alarm sound: the first of alarmFileCandidates() that exists (even if
/// it cannot be played), else the one in the executable's folder.
QString alarmFileName();

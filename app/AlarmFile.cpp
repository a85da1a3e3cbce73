#include "app/AlarmFile.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>

QStringList alarmFileCandidates()
{
    const QString name = QStringLiteral("/提示音乐.mp3");
    QStringList candidates{QCoreApplication::applicationDirPath() + name};
    // $XDG_DATA_HOME, then each of $XDG_DATA_DIRS (relative entries dropped).
    for (const QString &folder : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        candidates.append(folder + QStringLiteral("/lampwatch") + name);
    return candidates;
}

QString alarmFileName()
{
    const QStringList candidates = alarmFileCandidates();
    for (const QString &path : candidates) {
        // Anything there counts, so that a sound the user cannot play is
        // reported rather than quietly replaced by another one.
        if (QFileInfo::exists(path))
            return path;
    }
    return candidates.first();
}

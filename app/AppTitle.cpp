#include "app/AppTitle.h"

#include <QFileInfo>

QString programTitle(const QString &executablePath)
{
    // Both separators count, so that a path written either way gives the same title.
    QString name = executablePath.mid(qMax(executablePath.lastIndexOf(QLatin1Char('/')),
                                           executablePath.lastIndexOf(QLatin1Char('\\'))) + 1);
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}

QString errorBoxText(const QString &message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

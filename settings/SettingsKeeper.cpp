#include "settings/SettingsKeeper.h"

SettingsKeeper::SettingsKeeper(const QString &path, QObject *parent)
    : QObject(parent), m_file(path)
{
    m_current = m_file.load(&m_loadError);
    if (!m_loadError.isEmpty())
        qWarning("%s", qUtf8Printable(m_loadError));
}

void SettingsKeeper::apply(const StationSettings &next)
{
    QString error;
    if (!m_file.save(next, &error)) {
        qWarning("%s", qUtf8Printable(error));
        Q_EMIT problemOccurred(error);
    }
    m_current = next;
    Q_EMIT changed();
}

/*
 * Loads the settings once at construction; each later change is first written to disk, then
 * replaces the copy in memory and is announced.
 */
#include "settings/SettingsKeeper.h"

SettingsKeeper::SettingsKeeper(const QString &path, QObject *parent)
    : QObject(parent), m_file(path)
{
    bool needsWriting = false;
    m_current = m_file.load(&m_loadError, &needsWriting);
    if (!m_loadError.isEmpty())
        qWarning("%s", qUtf8Printable(m_loadError));
    // Credentials taken out of a camera's address leave it in the file too.
    QString error;
    if (needsWriting && !m_file.save(m_current, &error)) {
        qWarning("%s", qUtf8Printable(error));
        // Nothing can be connected to problemOccurred yet, so a failed write joins the load
        // message on its own line.
        m_loadError = m_loadError.isEmpty() ? error : m_loadError + QLatin1Char('\n') + error;
    }
}

void SettingsKeeper::apply(const StationSettings &next)
{
    QString error;
    if (!m_file.save(next, &error)) {
        qWarning("%s", qUtf8Printable(error));
        Q_EMIT problemOccurred(error);
    }
    // Reached after a failed save too, so the new settings still hold for this run; set before
    // changed() so slots reading current() see them.
    m_current = next;
    Q_EMIT changed();
}

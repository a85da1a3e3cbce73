#pragma once

#include <QObject>
#include <QString>

class QTimer;
class ResumeTarget;
class SettingsKeeper;

/// Resuming after a restart: chooses the remembered camera and format through
/// the window's handlers, as the user would, and starts monitoring on the
/// first real frame, so that the reference is a real picture. A remembered
/// camera that is not plugged in is waited for.
class Resume : public QObject
{
    Q_OBJECT

public:
    Resume(SettingsKeeper *settings, ResumeTarget *target, QObject *parent = nullptr);

    /// Tries once now; problems are said through problemOccurred.
    void start();
    /// Whether the remembered camera is awaited.
    bool waitsForCamera() const { return m_waitsForCamera; }
    /// The camera list changed: tries again when the remembered camera is
    /// awaited. True when it was.
    bool camerasChanged();
    /// The user chose a camera: their choice wins over the awaited one.
    void forgetAwaitedCamera() { m_waitsForCamera = false; }
    /// The user chose a camera or a format, or pressed the start button:
    /// monitoring no longer starts by itself on the first frame.
    void userActed() { stopWaiting(); }

Q_SIGNALS:
    void problemOccurred(const QString &message);

private:
    void stopWaiting();
    void waitForFirstFrame(const QString &camera);

    SettingsKeeper *m_settings;
    ResumeTarget *m_target;
    bool m_waitsForCamera = false;
    QTimer *m_wait = nullptr;
};

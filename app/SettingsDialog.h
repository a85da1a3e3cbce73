#pragma once

#include "settings/Settings.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QSpinBox;

/// Edits every station setting, grouped as the station's parts are (camera
/// and monitoring, desktop, fault journal, lamp regions, MQTT). The lamp
/// rectangles themselves are drawn on the picture, not typed here. Every
/// field carries its settings key as objectName ("mqtt/host").
class SettingsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SettingsDialog(const StationSettings &settings, QWidget *parent = nullptr);

    /// The settings as edited; what the dialog does not show is kept as given.
    StationSettings result() const;

public Q_SLOTS:
    /// The broker's and the outbox's state as the publisher tells it, on the
    /// MQTT page; empty: publishing is off.
    void setMqttStatus(const QString &text);

private:
    StationSettings m_original;

    QLineEdit *m_cameraName = nullptr;
    QLineEdit *m_cameraId = nullptr;
    QLineEdit *m_cameraFormat = nullptr;
    QSpinBox *m_startTimeout = nullptr;
    QCheckBox *m_resume = nullptr;
    QCheckBox *m_autostart = nullptr;
    QCheckBox *m_notifications = nullptr;
    QLineEdit *m_journalFolder = nullptr;
    QCheckBox *m_regionsEnabled = nullptr;
    QSpinBox *m_regionsPercent = nullptr;
    QSpinBox *m_regionsSteps = nullptr;
    QCheckBox *m_mqttEnabled = nullptr;
    QLabel *m_mqttStatus = nullptr;
    QLineEdit *m_mqttHost = nullptr;
    QSpinBox *m_mqttPort = nullptr;
    QCheckBox *m_mqttTls = nullptr;
    QLineEdit *m_mqttCaFile = nullptr;
    QLineEdit *m_mqttUsername = nullptr;
    QLineEdit *m_mqttPassword = nullptr;
    QLineEdit *m_mqttStation = nullptr;
    QLineEdit *m_mqttPrefix = nullptr;
    QCheckBox *m_mqttDiscovery = nullptr;
};

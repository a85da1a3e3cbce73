#pragma once

#include "settings/Settings.h"

#include <QDialog>

#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTabWidget;

/// Edits every station setting, grouped as the station's parts are (camera
/// and monitoring, machines, desktop, fault journal, lamp regions, MQTT).
/// The lamp rectangles themselves are drawn on the picture, not typed here.
/// Every field carries its settings key as objectName ("mqtt/host"); the
/// machine page's fields show the machine chosen in its list.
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
    /// The local cameras the machines can be watched through: their names as
    /// listed and, in the same order, their identities.
    void setCameras(const QStringList &names, const QStringList &ids);

    /// Refuses, with a message, machines without a name, with the same name,
    /// or more than a station watches.
    void accept() override;

private:
    void addMachinesPage(QTabWidget *tabs);
    void addMachine();
    void removeMachine();
    /// Shows the machine of this row in the fields (none: -1).
    void showMachine(int row);
    /// Takes what the camera fields hold into the machine shown.
    void cameraEdited();
    /// Moves a user name and password written into the address into their fields.
    void takeCredentialsFromAddress();
    MachineCamera cameraFromFields(const MachineCamera &before) const;
    /// What is wrong with the machines as edited, and the row of the first
    /// one it concerns; empty: nothing.
    QString machinesProblem(int *row) const;

    StationSettings m_original;
    std::vector<Machine> m_machines;
    QStringList m_cameraNames;
    QStringList m_cameraIds;
    bool m_filling = false; // the fields are being filled, not edited
    bool m_machinesListChanged = false; // a machine added or removed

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
    QTabWidget *m_tabs = nullptr;
    QWidget *m_machinesPage = nullptr;
    QListWidget *m_machineList = nullptr;
    QPushButton *m_removeMachine = nullptr;
    QWidget *m_machineFields = nullptr;
    QComboBox *m_machineCamera = nullptr;
    QLineEdit *m_machineFormat = nullptr;
    QLineEdit *m_machineUsername = nullptr;
    QLineEdit *m_machinePassword = nullptr;
};

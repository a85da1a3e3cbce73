#pragma once

#include "settings/Settings.h"

#include <QDialog>
#include <QList>

#include <functional>
#include <vector>

class MqttProbe;
class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QStackedWidget;

/// Edits every station setting a user sets, on pages chosen from a list
/// (machines and cameras, monitoring and lamps, alarm, fault journal, MQTT,
/// desktop). The lamp rectangles themselves are drawn on the picture, not
/// typed here. Every field carries its settings key as objectName
/// ("mqtt/host"); the machine fields show the machine chosen in its list.
/// Cameras are chosen from those present, never named by hand, and a
/// remembered one that is not plugged in stays chosen, marked absent.
class SettingsDialog : public QDialog
{
    Q_OBJECT

public:
    /// A camera present now, as the window's camera controller listed it.
    struct PresentCamera
    {
        QString name;        // as listed
        QString id;          // the identity it is bound by
        QString description; // the name with its serial number and port
        QStringList formats; // its formats as listed
    };
    /// Which of the present cameras (indexes) a remembered identity and name
    /// name; the camera controller's rule.
    using Matching = std::function<QList<int>(const QString &id, const QString &name)>;

    explicit SettingsDialog(const StationSettings &settings, QWidget *parent = nullptr);
    ~SettingsDialog() override;

    /// The settings as edited; what the dialog does not show is kept as given.
    StationSettings result() const;

public Q_SLOTS:
    /// The broker's and the outbox's state as the publisher tells it, on the
    /// MQTT page; empty: publishing is off.
    void setMqttStatus(const QString &text);

public:
    /// The local cameras the station and the machines can be watched
    /// through. Without `matching`, a remembered camera is found by its
    /// identity, or by its name where none was remembered.
    void setCameras(const QList<PresentCamera> &cameras, Matching matching = {});

    /// Refuses, with a message, machines without a name, with the same name,
    /// or more than a station watches.
    void accept() override;

private:
    /// A number field whose value is checked against the range the settings
    /// file takes; the field itself takes more, so that a wrong value can be
    /// typed and said rather than silently replaced.
    struct Checked
    {
        QSpinBox *field = nullptr;
        QLabel *problem = nullptr;
        int low = 0;
        int high = 0;
        bool zeroToo = false; // 0 is taken besides low-high (off)
    };

    QWidget *addPage(const QString &title);
    QFormLayout *addFormPage(const QString &title);
    QSpinBox *addNumber(QFormLayout *form, const QString &label, const char *key, int value, int low, int high,
                        const QString &suffix = {}, bool zeroToo = false);
    void addCameraPage();
    void addMonitoringPage(const StationSettings &s);
    void addAlarmPage(const StationSettings &s);
    void addJournalPage(const StationSettings &s);
    void addMqttPage(const StationSettings &s);
    void addDesktopPage(const StationSettings &s);
    /// Says next to each number out of range what it may be; "确定" waits
    /// until none is.
    void checkRanges();

    /// Fills a camera list with the present cameras, and `remembered`
    /// (marked absent) when none of them is it; chooses it.
    void listCameras(QComboBox *combo, const QString &name, const QString &id);
    /// Fills a format list with the formats of the camera chosen in
    /// `camera`, the camera's own choice first, and chooses `format`; one
    /// the camera does not list is kept with keepUnlisted (a remembered
    /// choice), else the camera's own choice is taken (a camera just chosen).
    void listFormats(QComboBox *formats, const QComboBox *camera, QString format, bool keepUnlisted = true);
    void stationCameraChosen();

    void addMachine();
    void removeMachine();
    /// Shows the machine of this row in the fields (none: -1).
    void showMachine(int row);
    /// Takes what the camera fields hold into the machine shown.
    void cameraEdited();
    /// Moves a user name and password written into the address into their fields.
    void takeCredentialsFromAddress();
    MachineCamera cameraFromFields(const MachineCamera &before) const;
    void showCameraKind(const MachineCamera &camera);
    /// What is wrong with the machines as edited, and the row of the first
    /// one it concerns; empty: nothing.
    QString machinesProblem(int *row) const;
    void testMqtt();

    StationSettings m_original; // as given, with the station's camera as chosen here
    std::vector<Machine> m_machines;
    QList<PresentCamera> m_cameras;
    Matching m_matching;
    std::vector<Checked> m_checked;
    bool m_filling = false; // the fields are being filled, not edited
    // The address the camera field was filled with, masked: a secret typed
    // as *** keeps its value from it, whatever was typed on the way.
    QString m_shownAddress;
    bool m_machinesListChanged = false; // a machine added or removed

    QListWidget *m_pages = nullptr;
    QStackedWidget *m_stack = nullptr;
    QPushButton *m_ok = nullptr;
    QComboBox *m_cameraName = nullptr;
    QComboBox *m_cameraFormat = nullptr;
    QLabel *m_cameraId = nullptr;
    QSpinBox *m_startTimeout = nullptr;
    QCheckBox *m_resume = nullptr;
    QCheckBox *m_autostart = nullptr;
    QCheckBox *m_notifications = nullptr;
    QLineEdit *m_journalFolder = nullptr;
    QCheckBox *m_pictures = nullptr;
    QSpinBox *m_keepPicturesDays = nullptr;
    QSpinBox *m_maxPicturesMb = nullptr;
    QCheckBox *m_regionsEnabled = nullptr;
    QCheckBox *m_regionsFollow = nullptr;
    QComboBox *m_language = nullptr;
    QSpinBox *m_regionsPercent = nullptr;
    QSpinBox *m_regionsSteps = nullptr;
    QCheckBox *m_alarmAcknowledge = nullptr;
    QSpinBox *m_alarmRepeat = nullptr;
    QSpinBox *m_alarmMaxShelve = nullptr;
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
    QCheckBox *m_mqttCommands = nullptr;
    QCheckBox *m_mqttRemoteShelve = nullptr;
    QPushButton *m_mqttTest = nullptr;
    QLabel *m_mqttTestResult = nullptr;
    MqttProbe *m_probe = nullptr;
    QWidget *m_machinesPage = nullptr;
    QListWidget *m_machineList = nullptr;
    QPushButton *m_removeMachine = nullptr;
    QWidget *m_machineFields = nullptr;
    QComboBox *m_machineCamera = nullptr;
    QComboBox *m_machineFormat = nullptr;
    QLabel *m_machineCameraId = nullptr;
    QLineEdit *m_machineUsername = nullptr;
    QLineEdit *m_machinePassword = nullptr;
};

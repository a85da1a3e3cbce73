// The settings dialog's pages: every key the user sets has its field,
// cameras are chosen from those present (their identity and formats with
// them), numbers out of range are said and hold "确定" back, and the MQTT page
// tries a broker without touching the station's own session.
#include "app/SettingsDialog.h"
#include "publishing/MqttPublisher.h"
#include "tests/mqttbroker.h"
#include "tests/windowtest.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Settings file and outbox folder live at fixed paths shared by the whole suite, so they are
// removed both before and after a test: before, because an aborted run may have left them behind,
// and after, so that nothing saved or queued here reaches the next test.
class SettingsPages : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        clean();
    }
    void TearDown() override
    {
        WindowTest::TearDown();
        clean();
    }
    // The temporary publisher serves to ask for its outbox folder. The results of both removals
    // are ignored, so a file or folder that is not there is no failure.
    static void clean()
    {
        QFile::remove(Settings::defaultPath());
        QDir(MqttPublisher().outboxFolder()).removeRecursively();
    }
};

// Looks a child up by object name, which in this dialog is the settings key, sometimes with a
// suffix such as "/problem". A missing child, or one of another class than T, is recorded as a
// failure and returned as null without ending the test, so callers that go on to use several
// fields assert on the pointers first.
template <class T>
T *field(const QWidget *dialog, const QString &name)
{
    auto *found = dialog->findChild<T *>(name);
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
}

// Takes for granted that the dialog has a button box with an Ok button; neither pointer is
// checked.
QPushButton *okButton(const QWidget *dialog)
{
    return dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
}

// The present cameras as the window hands them to the dialog.
QList<SettingsDialog::PresentCamera> presentCameras(const TForm_main &form)
{
    const QStringList ids = campai->cameraIds();
    QList<SettingsDialog::PresentCamera> cameras;
    // Index i must mean the same camera in the window's list and in campai. The loop ends with the
    // shorter of the two lists, so neither is read past its end.
    for (int i = 0; i < form.cbb1->count() && i < ids.size(); ++i)
        cameras.append({form.cbb1->itemText(i), ids[i], campai->cameraDescription(i), campai->cameraFormats(i)});
    return cameras;
}

// Reads the item data, which is what the settings store, so the list can be compared directly with
// PresentCamera's formats whatever the visible labels say.
QStringList formatsListed(const QComboBox *formats)
{
    QStringList listed;
    for (int i = 1; i < formats->count(); ++i) // after the camera's own choice
        listed.append(formats->itemData(i).toString());
    return listed;
}

TEST_F(SettingsPages, EveryKeyTheUserSetsHasItsField)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("lampwatch.conf"));
    // Saving the defaults makes the station itself say which keys exist, so a key added to save()
    // is demanded of the dialog without touching this test. Were the save to fail, there would be
    // no keys and the loop below would check nothing, hence the assertion.
    ASSERT_TRUE(Settings(path).save(StationSettings()));
    // Drawn on the picture, or remembered from the alarm window: not typed.
    const QStringList elsewhere{"regions/green", "regions/red", "alarm/last_by"};
    SettingsDialog dialog{StationSettings()};
    for (const QString &key : QSettings(path, QSettings::IniFormat).allKeys()) {
        if (!elsewhere.contains(key)) {
            // Asked for as a plain QWidget because the fields are of many classes; the object name
            // alone has to match the key.
            EXPECT_NE(dialog.findChild<QWidget *>(key), nullptr) << key.toStdString();
        }
    }
}

TEST_F(SettingsPages, ACameraIsChosenWithItsIdentityAndFormatsAndAnAbsentOneIsKept)
{
    TForm_main form; // lists the simulated cameras
    const QList<SettingsDialog::PresentCamera> present = presentCameras(form);
    // Two cameras are needed because the station later takes present[1] and the machine
    // present[0]; with different cameras, a mix-up between the two pages shows.
    ASSERT_GE(present.size(), 2);
    // The second camera needs two formats because its second one is picked below.
    ASSERT_GE(present[1].formats.size(), 2);

    StationSettings s;
    s.cameraName = QStringLiteral("旧摄像头");
    s.cameraId = QStringLiteral("device.serial=GONE-7;name=旧摄像头");
    s.cameraFormat = QStringLiteral("H264 4096 x 2160, 60 fps");
    Machine press;
    press.name = QStringLiteral("压机");
    press.number = 1;
    // The machine starts with the same absent camera as the station, so both pages must cope with
    // a camera that is not in the list.
    press.camera = {s.cameraName, {}, s.cameraId, s.cameraFormat, {}, {}};
    s.machines = {press};
    SettingsDialog dialog(s);
    dialog.setCameras(present, [](const QString &id, const QString &name) { return campai->camerasMatching(id, name); });

    auto *camera = field<QComboBox>(&dialog, "camera/name");
    auto *format = field<QComboBox>(&dialog, "camera/format");
    auto *identity = field<QLabel>(&dialog, "camera/id");
    auto *machineCamera = field<QComboBox>(&dialog, "machines/camera");
    auto *machineFormat = field<QComboBox>(&dialog, "machines/camera/format");
    ASSERT_TRUE(camera && format && identity && machineCamera && machineFormat);
    EXPECT_EQ(camera->currentText(), "旧摄像头（未连接）");
    // With two cameras present that makes four entries.
    EXPECT_EQ(camera->count(), present.size() + 2) << "none, the cameras present, the absent one";
    EXPECT_EQ(format->currentData().toString(), s.cameraFormat);
    EXPECT_EQ(identity->text(), s.cameraId);
    EXPECT_EQ(machineCamera->currentText(), "旧摄像头（未连接）");
    // Compares the whole settings, so it also shows that opening the dialog and handing it the
    // cameras changes nothing by itself.
    EXPECT_EQ(dialog.result(), s) << "absent cameras stay chosen, with their identity and format";

    pick(camera, camera->findText(present[1].description));
    EXPECT_EQ(identity->text(), present[1].id) << "the identity comes with the choice";
    EXPECT_EQ(formatsListed(format), present[1].formats) << "that camera's formats, and no other";
    EXPECT_EQ(format->currentIndex(), 0) << "a format it does not list is not carried over";
    // Entry 0 is the camera's own choice, so entry 2 is formats[1], the value checked in the
    // result below.
    pick(format, 2);

    pick(machineCamera, machineCamera->findText(present[0].description));
    EXPECT_EQ(field<QLabel>(&dialog, "machines/camera/id")->text(), present[0].id);
    EXPECT_EQ(formatsListed(machineFormat), present[0].formats);

    const StationSettings edited = dialog.result();
    EXPECT_EQ(edited.cameraName, present[1].name);
    EXPECT_EQ(edited.cameraId, present[1].id);
    EXPECT_EQ(edited.cameraFormat, present[1].formats[1]);
    ASSERT_EQ(edited.machines.size(), 1u);
    // The fourth member, the format, is empty: the machine's camera was changed but no format
    // picked after it, so the absent camera's H264 format must be gone.
    EXPECT_EQ(edited.machines[0].camera, (MachineCamera{present[0].name, {}, present[0].id, {}, {}, {}}));
}

TEST_F(SettingsPages, AValueOutOfRangeIsSaidBesideItsFieldAndHoldsOkBack)
{
    StationSettings s;
    // Below the smallest period of 10 and not 0, so the dialog must open with the problem said
    // instead of quietly altering the stored value.
    s.alarmRepeatS = 5; // as another program may have written it
    SettingsDialog dialog(s);
    dialog.show();
    const auto problem = [&](const QString &key) { return field<QLabel>(&dialog, key + "/problem"); };
    // isHidden() tells whether the label itself was hidden. isVisible() would also be false for a
    // label that is merely on a page not in front.
    EXPECT_FALSE(problem("alarm/repeat_s")->isHidden());
    EXPECT_FALSE(okButton(&dialog)->isEnabled());
    field<QSpinBox>(&dialog, "alarm/repeat_s")->setValue(0);
    EXPECT_TRUE(okButton(&dialog)->isEnabled()) << "0: the sound is not repeated";

    const struct
    {
        const char *key;
        int wrong;
        int right;
        const char *range;
    } cases[] = {
        {"alarm/repeat_s", 9, 10, "0 或范围 10–3600"},
        {"alarm/max_shelve_min", 1441, 1440, "范围 1–1440"},
        {"mqtt/port", 70000, 8883, "范围 1–65535"},
        {"journal/keep_pictures_days", 0, 30, "范围 1–3650"},
        {"camera/start_timeout", 3601, 30, "范围 1–3600"},
    };
    // Each round ends on a right value, so Ok is enabled again when the next begins and its being
    // held back is due to that round's field alone. The wrong values reach the field unclamped, as
    // the spin boxes accept more than the allowed range.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        auto *number = field<QSpinBox>(&dialog, c.key);
        QLabel *said = problem(c.key);
        ASSERT_TRUE(number && said);
        number->setValue(c.wrong);
        EXPECT_FALSE(said->isHidden());
        EXPECT_TRUE(said->text().contains(QString::fromUtf8(c.range))) << said->text().toStdString();
        EXPECT_EQ(said->parentWidget(), number->parentWidget()) << "beside its field";
        EXPECT_FALSE(okButton(&dialog)->isEnabled());
        // A click on a disabled button does nothing, so the dialog must still be open afterwards.
        // This is why it was shown at the start.
        okButton(&dialog)->click();
        EXPECT_TRUE(dialog.isVisible());
        number->setValue(c.right);
        EXPECT_TRUE(said->isHidden());
        EXPECT_TRUE(okButton(&dialog)->isEnabled());
    }
    // The right value of the third case, still there after the later rounds.
    EXPECT_EQ(dialog.result().mqttPort, 8883);
}

TEST_F(SettingsPages, TestingTheBrokerSaysWhatHappenedAndLeavesTheStationsSessionAlone)
{
    MqttBroker broker({QStringLiteral("station"), QStringLiteral("s3cret")});
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    MqttBroker tlsBroker({{}, {}, true});
    ASSERT_TRUE(tlsBroker.start()) << tlsBroker.output().toStdString();

    StationSettings s;
    s.mqttEnabled = true;
    s.mqttHost = QStringLiteral("127.0.0.1");
    s.mqttPort = broker.port();
    s.mqttUsername = QStringLiteral("station");
    s.mqttPassword = QStringLiteral("s3cret");
    s.mqttStation = QStringLiteral("probe-line");
    TForm_main form;
    form.applySettings(s);
    auto *publisher = form.findChild<MqttPublisher *>(QStringLiteral("mqttPublisher"));
    ASSERT_NE(publisher, nullptr);
    // The station's session has to be up before anything is counted, or a count of zero drops at
    // the end would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return publisher->isConnected(); }, 10s));
    int dropped = 0;
    // Counts disconnections: true adds 0 and false adds 1.
    QObject::connect(publisher, &MqttPublisher::connectedChanged, [&](bool up) { dropped += !up; });

    // The dialog is looked for as soon as trigger() returns, so the action has to open it without
    // blocking.
    form.pictureMenu->findChild<QAction *>(QStringLiteral("settingsAction"))->trigger();
    auto *dialog = form.findChild<SettingsDialog *>();
    ASSERT_NE(dialog, nullptr);
    auto *test = field<QPushButton>(dialog, "mqttTest");
    auto *said = field<QLabel>(dialog, "mqttTestResult");
    ASSERT_TRUE(test && said);
    EXPECT_FALSE(test->toolTip().isEmpty());

    const struct
    {
        const char *what;
        int port;
        const char *password;
        QString caFile; // TLS with it
        const char *outcome;
    } cases[] = {
        {"as entered", broker.port(), "s3cret", {}, "已连接"},
        {"a wrong password", broker.port(), "wrong", {}, "登录被拒绝"},
        {"nothing listening", MqttBroker::freePort(), "s3cret", {}, "无应答"},
        {"a certificate of another authority", tlsBroker.port(), "", tlsBroker.otherCaFile(), "证书错误"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        field<QSpinBox>(dialog, "mqtt/port")->setValue(c.port);
        field<QLineEdit>(dialog, "mqtt/password")->setText(QString::fromUtf8(c.password));
        // TLS is switched by whether a case names an authority file, so it is on for the last case
        // and off for the three before it.
        field<QCheckBox>(dialog, "mqtt/tls")->setChecked(!c.caFile.isEmpty());
        field<QLineEdit>(dialog, "mqtt/ca_file")->setText(c.caFile);
        test->click();
        // The click starts the trial and returns. The button is disabled while the trial runs, and
        // its coming back is the sign that the result text can be read.
        EXPECT_FALSE(test->isEnabled()) << "one trial at a time";
        ASSERT_TRUE(waitUntil([&] { return test->isEnabled(); }, 12s));
        EXPECT_EQ(said->text(), QString::fromUtf8(c.outcome)) << said->toolTip().toStdString();
    }
    EXPECT_TRUE(publisher->isConnected());
    EXPECT_EQ(dropped, 0) << "the station's session never taken over";
    // An MQTT broker that sees a second client with an id already in use closes the first session.
    // A trial under the station's own id would therefore cut the station off, and the broker's
    // output would mention it.
    EXPECT_FALSE(broker.output().contains(QStringLiteral("already connected"))) << broker.output().toStdString();
    EXPECT_TRUE(broker.output().contains(QStringLiteral("-test"))) << "the trial under an id of its own";
    dialog->reject();
}

} // namespace

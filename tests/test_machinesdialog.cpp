// The settings dialog's machine page: machines added, renamed, given a local
// or an IP camera and removed, and the names it refuses.
#include "app/SettingsDialog.h"
#include "tests/windowtest.h"

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class MachinesDialog : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        QFile::remove(Settings::defaultPath());
    }
    void TearDown() override
    {
        WindowTest::TearDown();
        QFile::remove(Settings::defaultPath());
    }
};

template <class T>
T *field(QWidget *dialog, const char *name)
{
    auto *found = dialog->findChild<T *>(QLatin1String(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Renames the machine being edited in the list as the user does: types into
// the editor the list opened and confirms.
void typeName(QListWidget *list, const QString &name)
{
    QLineEdit *editor = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (editor = list->viewport()->findChild<QLineEdit *>()) != nullptr; }));
    editor->setText(name);
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return list->viewport()->findChild<QLineEdit *>() == nullptr; }));
}

Machine named(const QString &name, int number)
{
    Machine m;
    m.name = name;
    m.number = number;
    m.camera.url = QStringLiteral("rtsp://10.0.0.%1/live").arg(number);
    return m;
}

TEST_F(MachinesDialog, AddsRenamesAndRemovesMachinesWithLocalAndIpCameras)
{
    TForm_main form;
    form.pictureMenu->findChild<QAction *>(QStringLiteral("settingsAction"))->trigger();
    auto *dialog = form.findChild<SettingsDialog *>();
    ASSERT_NE(dialog, nullptr);
    auto *list = field<QListWidget>(dialog, "machines");
    auto *camera = field<QComboBox>(dialog, "machines/camera");
    auto *format = field<QComboBox>(dialog, "machines/camera/format");
    auto *username = field<QLineEdit>(dialog, "machines/camera/username");
    auto *password = field<QLineEdit>(dialog, "machines/camera/password");
    auto *add = field<QPushButton>(dialog, "machines/add");
    auto *remove = field<QPushButton>(dialog, "machines/remove");
    ASSERT_TRUE(list && camera && format && username && password && add && remove);

    EXPECT_EQ(list->count(), 0) << "no machines: a station watching one device";
    EXPECT_TRUE(dialog->result().machines.empty());
    const QStringList ids = campai->cameraIds();
    ASSERT_GE(form.cbb1->count(), 2);
    ASSERT_EQ(camera->count(), form.cbb1->count()) << "the window's cameras are offered";
    EXPECT_TRUE(camera->itemText(1).startsWith(form.cbb1->itemText(1))) << "by name, with serial number and port";
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);

    add->click();
    typeName(list, QStringLiteral("  压机 A "));
    pick(camera, 1);
    EXPECT_EQ(field<QLabel>(dialog, "machines/camera/id")->text(), ids.at(1)) << "the identity comes with the choice";
    const int yuy2 = format->findData(QStringLiteral("YUY2 640 x 480, 30 fps"));
    ASSERT_GT(yuy2, 0) << "the camera's own formats are offered";
    pick(format, yuy2);

    add->click();
    typeName(list, QStringLiteral("折弯机"));
    // Typed, then on to the next field.
    dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    camera->lineEdit()->setFocus();
    QTest::keyClicks(camera->lineEdit(), QStringLiteral("rtsp://admin:s3cret@192.168.1.20:8554/stream1"));
    username->setFocus();
    EXPECT_EQ(camera->currentText(), "rtsp://192.168.1.20:8554/stream1") << "the credentials leave the address";
    EXPECT_EQ(username->text(), "admin");
    EXPECT_EQ(password->text(), "s3cret");
    EXPECT_FALSE(format->isEnabled()) << "an IP camera has no format to choose";

    add->click();
    typeName(list, QStringLiteral("待删"));
    remove->click();
    ASSERT_EQ(list->count(), 2);

    list->setCurrentRow(0);
    EXPECT_EQ(list->item(0)->text(), "压机 A") << "names are trimmed";
    EXPECT_EQ(camera->currentIndex(), 1) << "the machine's own camera is shown again";
    EXPECT_EQ(format->currentData().toString(), "YUY2 640 x 480, 30 fps");
    EXPECT_FALSE(username->isEnabled());

    Machine press;
    press.name = QStringLiteral("压机 A");
    press.number = 1;
    press.camera.name = form.cbb1->itemText(1);
    press.camera.id = ids.at(1);
    press.camera.format = QStringLiteral("YUY2 640 x 480, 30 fps");
    Machine bender;
    bender.name = QStringLiteral("折弯机");
    bender.number = 2;
    bender.camera.url = QStringLiteral("rtsp://192.168.1.20:8554/stream1");
    bender.camera.username = QStringLiteral("admin");
    bender.camera.password = QStringLiteral("s3cret");
    EXPECT_EQ(dialog->result().machines, (std::vector<Machine>{press, bender}));
    QStringList problems;
    EXPECT_EQ(MachineList::of(dialog->result(), &problems).machines().size(), 2u) << problems.join('\n').toStdString();

    // Renamed to the first one's name: refused, nothing applied.
    list->setCurrentRow(1);
    list->editItem(list->item(1));
    typeName(list, QStringLiteral("压机 A"));
    ModalAnswer answer;
    answerNextMessageBox(&answer);
    dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    ASSERT_TRUE(waitUntil([&] { return answer.seen; }));
    EXPECT_TRUE(answer.text.contains("压机 A")) << answer.text.toStdString();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(form.settings.machines.empty());
    dialog->reject();
}

// What the dialog refuses on accepting, and what it takes as given.
TEST_F(MachinesDialog, RefusesEmptyAndDuplicateNamesAndTooManyMachines)
{
    StationSettings many;
    for (int n = 1; n <= MachineList::maxMachines + 1; ++n)
        many.machines.push_back(named(QStringLiteral("机器%1").arg(n), n));

    StationSettings kept;
    kept.machines = {named(QStringLiteral("压机"), 1), named(QStringLiteral("折弯机"), 3)};
    kept.machines[0].regionsEnabled = true;
    kept.machines[0].greenRegion = QRectF(0.1, 0.1, 0.2, 0.2);
    kept.machines[0].redRegion = QRectF(0.5, 0.1, 0.2, 0.2);
    kept.machines[1].camera.username = QStringLiteral("op");
    kept.machines[1].camera.password = QStringLiteral("pw");
    kept.machines[1].lamps = {StackLamp{}};

    StationSettings unnamed = kept;
    unnamed.machines[1].name = QStringLiteral("   ");
    StationSettings twice = kept;
    twice.machines[1].name = QStringLiteral(" 压机 ");
    StationSettings strayAt = kept;
    strayAt.machines[1].camera.url = QStringLiteral("rtsp://op:pa/ss@10.0.0.3/live");
    StationSettings caseApart = kept;
    caseApart.machines[1].name = QStringLiteral("Press");
    caseApart.machines[0].name = QStringLiteral("press");

    const struct
    {
        const char *what;
        StationSettings settings;
        const char *refusal; // empty: accepted
    } cases[] = {
        {"regions, lamps and credentials as given", kept, ""},
        {"case apart", caseApart, ""},
        {"no name", unnamed, "没有名称"},
        {"the same name after trimming", twice, "“压机”"},
        {"one machine too many", many, "最多监视 16 台"},
        {"an '@' the login cannot explain", strayAt, "路径或参数中有“@”"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SettingsDialog dialog(c.settings);
        dialog.show();
        ModalAnswer answer;
        answerNextMessageBox(&answer);
        dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        if (*c.refusal) {
            ASSERT_TRUE(waitUntil([&] { return answer.seen; }));
            EXPECT_TRUE(answer.text.contains(QString::fromUtf8(c.refusal))) << answer.text.toStdString();
            EXPECT_FALSE(answer.text.contains(QStringLiteral("pa/ss"))) << answer.text.toStdString();
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_NE(dialog.QDialog::result(), QDialog::Accepted);
        } else {
            EXPECT_EQ(dialog.QDialog::result(), QDialog::Accepted);
            EXPECT_FALSE(answer.seen);
            EXPECT_EQ(dialog.result(), c.settings) << "what was not edited is kept as it is";
        }
    }
}

// An address's secrets are shown masked, and an address edited in its
// masked form keeps them, with the login stored apart.
TEST_F(MachinesDialog, AnAddressIsShownMaskedAndEditedWithItsSecretsKept)
{
    StationSettings s;
    s.machines = {named(QStringLiteral("压机"), 1)};
    s.machines[0].camera.url = QStringLiteral("rtsp://10.0.0.1/live?channel=1&pwd=q5");
    s.machines[0].camera.username = QStringLiteral("op");
    s.machines[0].camera.password = QStringLiteral("s3cret");
    SettingsDialog dialog(s);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto *list = field<QListWidget>(&dialog, "machines");
    auto *camera = field<QComboBox>(&dialog, "machines/camera");
    ASSERT_TRUE(list && camera);
    list->setCurrentRow(0);
    EXPECT_EQ(camera->currentText(), QStringLiteral("rtsp://10.0.0.1/live?channel=1&pwd=***"));

    camera->lineEdit()->setFocus();
    camera->lineEdit()->end(false);
    camera->lineEdit()->cursorBackward(true, int(QStringLiteral("1&pwd=***").size()));
    QTest::keyClicks(camera->lineEdit(), QStringLiteral("2&pwd=***"));
    ASSERT_EQ(dialog.result().machines.size(), 1u);
    const MachineCamera edited = dialog.result().machines[0].camera;
    EXPECT_EQ(edited.url, QStringLiteral("rtsp://10.0.0.1/live?channel=2&pwd=q5"));
    EXPECT_EQ(edited.username, QStringLiteral("op"));
    EXPECT_EQ(edited.password, QStringLiteral("s3cret"));
}

} // namespace

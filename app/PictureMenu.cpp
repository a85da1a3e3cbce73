#include "app/PictureMenu.h"

#include "app/AlarmAnswers.h"

#include "app/AppTitle.h"
#include "app/DowntimeDialog.h"
#include "app/LampSearch.h"
#include "app/MachineFleet.h"
#include "records/Journal.h"
#include "monitor/MonitoringRun.h"
#include "publishing/MqttPublisher.h"
#include "qovdspack/Tqovpai.h"
#include "station/RegionMarking.h"
#include "app/RegionOverlay.h"
#include "app/SettingsDialog.h"
#include "settings/SettingsKeeper.h"
#include "station/Station.h"
#include "app/Unit_main.h"
#include "deskhelp/deskhelp.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <utility>

PictureMenu::PictureMenu(TForm_main *form)
    : QObject(form), m_form(form)
{
    addJournal();
    addDowntime();
    addSettings();
    addRegions();
    addRecalibrate();
    addFinding();
    addTest();
}

void PictureMenu::addJournal()
{
    QAction *open = m_form->pictureMenu->addAction(tr("打开故障记录"));
    open->setObjectName(QStringLiteral("openJournal"));
    connect(open, &QAction::triggered, this, [this] {
        if (const QString error = m_form->station->openJournalFolder(); !error.isEmpty())
            TForm_main::showErrorBox(error);
    });
}

void PictureMenu::addDowntime()
{
    QAction *downtime = m_form->pictureMenu->addAction(tr("故障统计…"));
    downtime->setObjectName(QStringLiteral("downtimeAction"));
    connect(downtime, &QAction::triggered, this, [this] {
        auto *dialog = m_form->findChild<DowntimeDialog *>();
        const auto refresh = [form = m_form](DowntimeDialog *d) {
            const bool monitoring = form->fleet ? form->fleet->anyRunning() : form->run->state() != StationState::Stopped;
            d->refresh(form->journal->folder(), monitoring);
        };
        if (!dialog) {
            dialog = new DowntimeDialog(m_form);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            if (m_form->fleet) {
                QStringList names;
                for (int i = 0; i < m_form->fleet->count(); ++i)
                    names << m_form->fleet->machine(i).name;
                dialog->setMachines(names);
            }
            // Read again once the event's row is on the disk.
            connect(m_form->journal, &Journal::written, dialog, [dialog, refresh] { refresh(dialog); });
        }
        refresh(dialog);
        dialog->show(); // non-modal: monitoring goes on
        dialog->raise();
        dialog->activateWindow();
    });
}

void PictureMenu::addTest()
{
    // The whole chain at once: the horn, the notification, the window, the
    // journal and the broker; never a fault.
    QAction *test = m_form->pictureMenu->addAction(tr("试验报警"));
    test->setObjectName(QStringLiteral("testAlarmAction"));
    connect(test, &QAction::triggered, this, [this] {
        if (m_form->alarmAnswers)
            m_form->alarmAnswers->test();
    });
}

void PictureMenu::restartShown()
{
    if (m_form->fleet) {
        const int shown = m_form->shownMachine();
        if (shown >= m_form->fleet->count())
            return;
        if (m_form->fleet->run(shown)->isRunning())
            m_form->fleet->stop(shown);
        m_form->fleet->start(shown);
        return;
    }
    // As the user would: the button stops, and starts again.
    if (m_form->Timer1->isActive())
        m_form->handle(&TForm_main::btn1Click);
    m_form->handle(&TForm_main::btn1Click);
}

void PictureMenu::addRecalibrate()
{
    // After the camera was knocked aside or the scene changed for good: a
    // new reference, and the lamps where they now are.
    m_recalibrate = m_form->pictureMenu->addAction(tr("重新标定"));
    m_recalibrate->setObjectName(QStringLiteral("recalibrateAction"));
    connect(m_recalibrate, &QAction::triggered, this, [this] {
        QPointer<MonitoringRun> run = shownRun();
        const bool regions = run->judgesRegions();
        restartShown();
        if (!regions)
            return;
        QTimer::singleShot(0, this, [this, run] {
            if (!askyesno(tr("已重新取得参考画面。摄像头如被移动过，指示灯的位置也会变：是否重新标定指示灯位置？")))
                return;
            const QImage frame = run ? run->frame() : QImage();
            if (frame.isNull())
                return;
            m_remarking = true;
            m_overlay->startMarking(frame.size());
        });
    });
}

void PictureMenu::addSettings()
{
    QAction *edit = m_form->pictureMenu->addAction(tr("设置…"));
    edit->setObjectName(QStringLiteral("settingsAction"));
    connect(edit, &QAction::triggered, this, [this] {
        auto *dialog = new SettingsDialog(m_form->settings, m_form);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        if (campai) {
            // The window's list is the controller's last listing, which the
            // identities follow; listing anew would change what its indexes bind.
            // Its formats are those the device monitor read: nothing is
            // opened, and the running camera goes on.
            const QStringList ids = campai->cameraIds();
            QList<SettingsDialog::PresentCamera> cameras;
            for (int i = 0; i < m_form->cbb1->count() && i < ids.size(); ++i)
                cameras.append({m_form->cbb1->itemText(i), ids[i], campai->cameraDescription(i),
                                campai->cameraFormats(i)});
            dialog->setCameras(cameras, [](const QString &id, const QString &name) {
                return campai ? campai->camerasMatching(id, name) : QList<int>();
            });
        }
        // A station whose machine entries all failed has no publisher.
        if (MqttPublisher *publisher = m_form->station->publisher()) {
            dialog->setMqttStatus(publisher->statusText());
            connect(publisher, &MqttPublisher::statusChanged, dialog, &SettingsDialog::setMqttStatus);
        }
        connect(dialog, &QDialog::accepted, m_form, [form = m_form, dialog] { form->applySettings(dialog->result()); });
        dialog->open(); // no nested event loop: monitoring goes on meanwhile
    });
}

MonitoringRun *PictureMenu::shownRun() const
{
    return m_form->fleet && m_form->shownMachine() < m_form->fleet->count()
               ? m_form->fleet->run(m_form->shownMachine())
               : m_form->run;
}

void PictureMenu::addRegions()
{
    const auto shownRun = [this] { return this->shownRun(); };
    m_overlay = new RegionOverlay(m_form->pnl1);
    m_overlay->setFrameSizeSource([shownRun] {
        // While monitoring, the run has just seen a frame: no extra copy.
        const MonitoringRun *run = shownRun();
        if (run->isRunning() && run->frameSize().isValid())
            return run->frameSize();
        return run->frame().size();
    });
    m_marking = new RegionMarking(m_form->run, m_form->settingsKeeper, this);
    // Several machines show the lamps of the machine shown (the window does).
    if (!m_form->fleet)
        connect(m_marking, &RegionMarking::regionsChanged, m_overlay, &RegionOverlay::showRegions);
    connect(m_marking, &RegionMarking::problemOccurred, m_form, &TForm_main::showErrorBox, Qt::QueuedConnection);
    connect(m_overlay, &RegionOverlay::marked, this, [this, shownRun](const std::vector<StackLamp> &lamps) {
        const MonitoringRun *run = shownRun();
        const bool running = run->isRunning();
        if (m_form->fleet)
            m_marking->takeMarkedFor(run->machine(), lamps);
        else
            m_marking->takeMarked(lamps);
        // Marked again after a new reference: they take effect at once.
        if (std::exchange(m_remarking, false)) {
            QTimer::singleShot(0, this, [this] { restartShown(); });
            return;
        }
        // The running monitoring keeps the reference it took; mixing a
        // whole-picture reference with region counts would raise false alarms.
        if (running)
            QTimer::singleShot(0, m_form, [form = m_form] {
                QMessageBox box(QMessageBox::Information, programTitle(QCoreApplication::applicationFilePath()),
                                tr("指示灯区域已保存，将在下次开始监视时生效。"), QMessageBox::Ok, form);
                box.exec();
            });
    });

    connect(m_overlay, &RegionOverlay::cancelled, this, [this] { m_remarking = false; });

    m_markLamps = m_form->pictureMenu->addAction(tr("标定指示灯位置…"));
    m_markLamps->setObjectName(QStringLiteral("markLampsAction"));
    connect(m_markLamps, &QAction::triggered, this, [this, shownRun] {
        const QImage frame = shownRun()->frame();
        if (frame.isNull())
            TForm_main::showErrorBox(
                tr("画面上还没有图像：请先选择摄像头和拍摄规格，待画面出现后再标定指示灯位置。"));
        else
            m_overlay->startMarking(frame.size());
    });
    m_marking->start();
}

void PictureMenu::addFinding()
{
    // Long enough to see a lamp blink a few times, short enough to wait for.
    constexpr int kSeconds = 4;
    const auto shownRun = [this] { return this->shownRun(); };
    auto *search = new LampSearch([shownRun] { return shownRun()->frame(); }, this);
    m_findLamps = m_form->pictureMenu->addAction(tr("自动寻找指示灯…"));
    m_findLamps->setObjectName(QStringLiteral("findLampsAction"));
    connect(m_findLamps, &QAction::triggered, this, [this, search, shownRun] {
        if (search->isRunning() || m_overlay->isMarking())
            return;
        if (shownRun()->frame().isNull()) {
            TForm_main::showErrorBox(
                tr("画面上还没有图像：请先选择摄像头和拍摄规格，待画面出现后再寻找指示灯。"));
            return;
        }
        m_overlay->showNotice(tr("正在观察画面，寻找亮着或闪烁的指示灯…（约 %1 秒）").arg(kSeconds));
        search->start(kSeconds);
    });
    connect(search, &LampSearch::failed, this, [this](const QString &message) {
        m_overlay->showNotice({});
        TForm_main::showErrorBox(message);
    });
    // Proposals are only outlined: the settings change when the user saves
    // them with 完成, through the same path as lamps marked by hand.
    connect(search, &LampSearch::finished, this, [this](const std::vector<FoundLamp> &found, QSize frameSize) {
        m_overlay->showNotice({});
        if (found.empty()) {
            QTimer::singleShot(0, m_form, [form = m_form] {
                QMessageBox box(QMessageBox::Information, programTitle(QCoreApplication::applicationFilePath()),
                                tr("没有找到亮着或闪烁的指示灯。一直不亮的灯无法自动找到，"
                                   "请在灯亮时再试，或用“标定指示灯位置…”手工标定。"),
                                QMessageBox::Ok, form);
                box.exec();
            });
            return;
        }
        std::vector<StackLamp> proposed;
        for (const FoundLamp &lamp : found)
            proposed.push_back(StackLamp::ofColour(lamp.colour, lamp.region));
        m_overlay->startReviewing(frameSize, proposed);
    });
}

#include "app/PictureMenu.h"

#include "app/AlarmAnswers.h"

#include "app/AppTitle.h"
#include "app/DowntimeDialog.h"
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

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>

PictureMenu::PictureMenu(TForm_main *form)
    : QObject(form), m_form(form)
{
    addJournal();
    addDowntime();
    addSettings();
    addRegions();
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

void PictureMenu::addRegions()
{
    // The run of the machine the window shows: the window's own, or with
    // several machines the one chosen by its tile.
    const auto shownRun = [form = m_form] {
        return form->fleet && form->shownMachine() < form->fleet->count() ? form->fleet->run(form->shownMachine())
                                                                          : form->run;
    };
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
        // The running monitoring keeps the reference it took; mixing a
        // whole-picture reference with region counts would raise false alarms.
        if (running)
            QTimer::singleShot(0, m_form, [form = m_form] {
                QMessageBox box(QMessageBox::Information, programTitle(QCoreApplication::applicationFilePath()),
                                tr("指示灯区域已保存，将在下次开始监视时生效。"), QMessageBox::Ok, form);
                box.exec();
            });
    });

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

/*
 * Shows the downtime of the last days as a timeline and a table, with the journal read and the CSV
 * written on worker threads. refresh() notes what to read, start() launches the reading with
 * copies of its inputs, and display() fills the widgets and keeps the CSV text that save() writes
 * later. One reading runs at a time: a request made meanwhile only sets m_again, and the handler
 * of the finished reading starts another. The workers touch no member of the dialog.
 */
#include "app/DowntimeDialog.h"

#include "records/DowntimeTable.h"
#include "app/DowntimeTimeline.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

DowntimeDialog::DowntimeDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("downtimeDialog"));
    setWindowTitle(tr("故障统计"));
    setModal(false);

    m_machineBox = new QComboBox(this);
    m_machineBox->setObjectName(QStringLiteral("downtimeMachine"));
    m_machineBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_machineBox->hide();
    // activated comes only from the user's choice, so setMachines() can fill the box without
    // triggering this.
    connect(m_machineBox, &QComboBox::activated, this, [this] {
        if (m_folder.isEmpty())
            return; // read first when refreshed
        m_csv.clear(); // what is shown is no longer what would be saved
        m_export->setEnabled(false);
        refresh(m_folder, m_monitoring);
    });

    m_timeline = new DowntimeTimeline(this);
    m_table = new QTableWidget(this);
    m_table->setObjectName(QStringLiteral("downtimeTable"));
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setFocusPolicy(Qt::NoFocus);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("downtimeStatus"));
    m_status->setWordWrap(true);

    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(tr("关闭"), QDialogButtonBox::RejectRole);
    m_export = buttons->addButton(tr("导出CSV…"), QDialogButtonBox::ActionRole);
    m_export->setObjectName(QStringLiteral("exportCsv"));
    m_export->setEnabled(false);
    connect(m_export, &QPushButton::clicked, this, &DowntimeDialog::exportCsv);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_machineBox, 0, Qt::AlignLeft);
    layout->addWidget(m_timeline);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_status);
    layout->addWidget(buttons);
    resize(820, 500);

    connect(&m_reading, &QFutureWatcher<Reading>::finished, this, [this] {
        // The result is shown before the next start(), which sets m_from and m_to anew and
        // replaces the future. However many requests came meanwhile, they lead to one further
        // reading.
        display(m_reading.result());
        if (std::exchange(m_again, false))
            start();
    });
    connect(&m_saving, &QFutureWatcher<QString>::finished, this, [this] { m_status->setText(m_saving.result()); });

    m_timer = new QTimer(this);
    m_timer->setInterval(refreshMs);
    connect(m_timer, &QTimer::timeout, this, [this] { refresh(m_folder, m_monitoring); });
    m_timer->start();
}

DowntimeDialog::~DowntimeDialog()
{
    // The workers hold only copies; the watchers must not call back into a
    // dialog that is going.
    m_reading.disconnect(this);
    m_saving.disconnect(this);
}

void DowntimeDialog::setMachines(const QStringList &names)
{
    // Unchanged names leave the user's choice alone; a refill puts the selection back on the first
    // entry, all machines.
    if (names == m_machineNames)
        return;
    m_machineNames = names;
    m_machineBox->clear();
    if (!names.isEmpty()) {
        m_machineBox->addItem(tr("全部机器"));
        m_machineBox->addItems(names);
    }
    m_machineBox->setVisible(!names.isEmpty());
    // Until the first refresh() there is no folder to read.
    if (!m_folder.isEmpty())
        refresh(m_folder, m_monitoring);
}

bool DowntimeDialog::isReading() const
{
    return m_reading.isRunning();
}

void DowntimeDialog::refresh(const QString &folder, bool monitoring)
{
    m_folder = folder;
    m_monitoring = monitoring;
    if (m_reading.isRunning()) {
        m_again = true; // events came meanwhile: read once more after this one
        return;
    }
    start();
}

void DowntimeDialog::start()
{
    m_to = QDate::currentDate();
    // Both ends count: with days at 7 this adds -6, so on the 10th the range runs from the 4th to
    // the 10th.
    m_from = m_to.addDays(1 - days);
    // Said only while no table is on show, so the timed refreshes do not disturb the status line.
    if (m_csv.isEmpty())
        m_status->setText(tr("正在读取故障记录…"));
    // Copied for the worker, which may still run after the dialog is gone and must not read
    // members or widgets from its thread.
    const QString folder = m_folder;
    const QDateTime until = m_monitoring ? QDateTime::currentDateTime() : QDateTime();
    // Which machines: none given (every row), all of them (0), or one.
    const QStringList names = m_machineNames;
    // The box has one entry ahead of the names, so index 2 means names[1]. max() turns the -1 of a
    // box without a selection into 0, all machines.
    const int chosen = names.isEmpty() ? -1 : std::max(0, m_machineBox->currentIndex());
    m_reading.setFuture(QtConcurrent::run([folder, until, names, chosen] {
        Reading r;
        // A failure does not end the reading: the error text travels beside the report, and
        // display() shows both.
        r.report.readFolder(folder, until, &r.error);
        if (chosen == 0)
            r.report = r.report.forAllMachines(names.front());
        else if (chosen > 0)
            r.report = r.report.forMachine(names[chosen - 1], chosen == 1);
        return r;
    }));
}

void DowntimeDialog::display(const Reading &reading)
{
    // Uses the range fixed by start() rather than today's date, so a reading that passes midnight
    // keeps the days it was started for.
    const DowntimeTable table(reading.report, m_from, m_to);
    m_timeline->setReport(reading.report, m_from, m_to);
    const QStringList headers = table.headers();
    const QList<QStringList> rows = table.rows();
    m_table->setColumnCount(int(headers.size()));
    m_table->setHorizontalHeaderLabels(headers);
    if (table.hasAlarms()) {
        // The alarms' answers are the last two columns.
        const int mtta = int(headers.size()) - 2;
        // setHorizontalHeaderLabels() must have run before this, as it creates the header items; a
        // missing item would be null here.
        m_table->horizontalHeaderItem(mtta)->setToolTip(tr("从报警开始到有人确认的平均时间（按报警开始的日期计）"));
        m_table->horizontalHeaderItem(mtta + 1)->setToolTip(tr("始终无人确认的报警次数"));
    }
    m_table->setRowCount(int(rows.size()));
    for (int r = 0; r < rows.size(); ++r) {
        for (int c = 0; c < rows[r].size(); ++c) {
            auto *item = new QTableWidgetItem(rows[r][c]);
            item->setTextAlignment(Qt::AlignVCenter | (c == 0 ? Qt::AlignLeft : Qt::AlignRight));
            if (r == rows.size() - 1) {
                QFont bold = item->font();
                bold.setBold(true);
                item->setFont(bold);
            }
            // The table takes ownership and deletes the item that was in the cell, so repeated
            // readings do not pile items up.
            m_table->setItem(r, c, item);
        }
    }
    m_table->resizeRowsToContents();
    // Kept from the very table on display, so an export matches the screen even if the journal has
    // grown since.
    m_csv = table.csv();
    m_export->setEnabled(true);
    // The remarks below add up. With none of them the status becomes empty, which also clears the
    // message about reading.
    QString status;
    if (!reading.error.isEmpty()) {
        //: The reason the journal could not be read, as a sentence.
        status = tr("%1。").arg(reading.error);
    }
    if (reading.report.skippedLines() > 0)
        status += tr("跳过了 %1 行不完整或无法识别的记录。").arg(reading.report.skippedLines());
    if (reading.report.futureLines() > 0)
        status += tr("%1 行记录的时间晚于现在（时钟曾调错），已跳过。").arg(reading.report.futureLines());
    if (reading.report.outOfOrderLines() > 0)
        status += tr("%1 行记录的时间晚于其后一行（时钟曾调错），已按其后一行的时间计。")
                      .arg(reading.report.outOfOrderLines());
    m_status->setText(status);
    Q_EMIT refreshed();
}

void DowntimeDialog::exportCsv()
{
    auto *chooser = new QFileDialog(this, tr("导出故障统计"));
    chooser->setObjectName(QStringLiteral("exportChooser"));
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setAcceptMode(QFileDialog::AcceptSave);
    chooser->setNameFilter(tr("CSV 文件 (*.csv)"));
    chooser->setDefaultSuffix(QStringLiteral("csv"));
    //: The file name offered for the export: the first and the last day.
    chooser->selectFile(tr("故障统计_%1_%2.csv")
                            .arg(m_from.toString(QStringLiteral("yyyyMMdd")), m_to.toString(QStringLiteral("yyyyMMdd"))));
    connect(chooser, &QFileDialog::fileSelected, this, &DowntimeDialog::save);
    // open() returns at once, so readings go on while the chooser is up, and save() writes what
    // m_csv holds when a file is picked.
    chooser->open();
}

void DowntimeDialog::save(const QString &path)
{
    if (path.isEmpty())
        return;
    const QByteArray content = m_csv;
    m_status->setText(tr("正在保存…"));
    m_saving.setFuture(QtConcurrent::run([path, content] {
        const QString shown = QDir::toNativeSeparators(path);
        QSaveFile file(path);
        // QSaveFile writes to a temporary file and replaces the target only in commit(). The
        // checks stop at the first failure, so a file that could not be opened or fully written is
        // not committed and an existing one stays as it was.
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
            return tr("无法保存 “%1”：%2").arg(shown, file.errorString());
        return tr("已保存到 “%1”。").arg(shown);
    }));
}

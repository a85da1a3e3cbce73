/*
 * Builds an amber bar with a message, a name field and buttons, and turns clicks into signals that
 * carry the trimmed name; it changes no alarm itself. showState() decides from the alarm's state
 * whether the bar is seen and which buttons it offers. The shelve menu is filled by
 * setMaxShelveMinutes(), which the constructor calls too, so that there are choices before any
 * settings arrive.
 */
#include "app/AlarmBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

AlarmBar::AlarmBar(QWidget *parent)
    : QFrame(parent)
    , m_text(new QLabel(this))
    , m_name(new QLineEdit(this))
    , m_acknowledge(new QPushButton(tr("确认报警"), this))
    , m_shelve(new QToolButton(this))
    , m_unshelve(new QPushButton(tr("取消搁置"), this))
{
    setObjectName(QStringLiteral("alarmBar"));
    setAutoFillBackground(true);
    setFrameShape(QFrame::StyledPanel);
    QPalette amber = palette();
    amber.setColor(QPalette::Window, QColor(0xff, 0xe0, 0x82));
    amber.setColor(QPalette::WindowText, Qt::black);
    setPalette(amber);
    QFont bold = m_text->font();
    bold.setBold(true);
    m_text->setFont(bold);

    m_name->setPlaceholderText(tr("姓名"));
    m_name->setToolTip(tr("确认报警的人"));
    m_name->setMaxLength(AlarmLifecycle::maxTextLength);
    m_name->setMinimumWidth(m_name->fontMetrics().horizontalAdvance(QStringLiteral("张三丰王五六")) + 16);
    m_shelve->setText(tr("搁置"));
    m_shelve->setPopupMode(QToolButton::InstantPopup);
    m_shelve->setMenu(new QMenu(m_shelve));
    setMaxShelveMinutes(60);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(6, 3, 6, 3);
    row->addWidget(m_text, 1);
    row->addWidget(m_name);
    row->addWidget(m_acknowledge);
    row->addWidget(m_shelve);
    row->addWidget(m_unshelve);

    connect(m_acknowledge, &QPushButton::clicked, this, [this] { Q_EMIT acknowledgeRequested(name()); });
    connect(m_name, &QLineEdit::returnPressed, this, [this] {
        // Enter obeys the same rule as the button, so it does nothing for a shelved alarm that has
        // already been acknowledged.
        if (m_acknowledge->isVisible())
            Q_EMIT acknowledgeRequested(name());
    });
    connect(m_unshelve, &QPushButton::clicked, this, [this] { Q_EMIT unshelveRequested(name()); });
    hide();
}

void AlarmBar::setMaxShelveMinutes(int minutes)
{
    QMenu *menu = m_shelve->menu();
    menu->clear();
    // The steps must stay in ascending order for the break to work. The limit itself is added
    // after the loop and so appears once: 60 gives 15, 30, 60, and 100 gives 15, 30, 60, 100.
    for (const int offered : {15, 30, 60, 120, 240, 480}) {
        if (offered >= minutes)
            break;
        menu->addAction(tr("%1 分钟").arg(offered), this, [this, offered] { Q_EMIT shelveRequested(offered, name()); });
    }
    menu->addAction(tr("%1 分钟").arg(minutes), this, [this, minutes] { Q_EMIT shelveRequested(minutes, name()); });
    menu->addAction(tr("直至报警解除"), this, [this] { Q_EMIT shelveRequested(0, name()); });
}

QString AlarmBar::name() const
{
    return m_name->text().trimmed();
}

void AlarmBar::setName(const QString &name)
{
    m_name->setText(name);
}

void AlarmBar::showState(AlarmLifecycle::State state, const QDateTime &shelvedUntil, const QString &machine,
                         bool unanswered)
{
    const QString whose = machine.isEmpty() ? QString() : tr("%1：").arg(machine);
    switch (state) {
    case AlarmLifecycle::State::Unacknowledged:
        m_text->setText(whose + tr("报警等待确认"));
        break;
    case AlarmLifecycle::State::Shelved:
        m_text->setText(whose
                        + (shelvedUntil.isValid()
                               ? tr("报警已搁置至%1").arg(shelvedUntil.toString(QStringLiteral("HH:mm")))
                               : tr("报警已搁置至报警解除")));
        break;
    case AlarmLifecycle::State::None:
    case AlarmLifecycle::State::Acknowledged:
        hide();
        return;
    }
    const bool waits = state == AlarmLifecycle::State::Unacknowledged;
    // A shelved alarm that is unanswered shows both the acknowledge and the unshelve button; once
    // acknowledged, only unshelve is left. Shelving is offered only while the alarm waits.
    m_acknowledge->setVisible(waits || unanswered);
    m_shelve->setVisible(waits);
    m_unshelve->setVisible(!waits);
    show();
    // Keeps the bar above sibling widgets that would otherwise cover it in the panel.
    raise();
}

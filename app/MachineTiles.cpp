/*
 * Shows a scrolling strip of coloured buttons, one for each machine, beside the two buttons for
 * all machines, which nothing here connects. setMachines() rebuilds the tiles and their states
 * together, so one index addresses both vectors and the tile's place in the row. setState() and
 * setShown() change what is remembered and repaint the tiles concerned through paintTile(), which
 * derives the whole look from the state and the shown index. A click emits chosen() and leaves the
 * mark where it is until setShown() is called.
 */
#include "app/MachineTiles.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>

MachineTiles::MachineTiles(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("machineTiles"));
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(4, 2, 4, 2);
    outer->setSpacing(4);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *strip = new QWidget(scroll);
    m_row = new QHBoxLayout(strip);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(4);
    // The stretch stays last, since tiles are inserted before it; it takes the spare width and
    // keeps them packed to the left.
    m_row->addStretch(1);
    scroll->setWidget(strip);
    outer->addWidget(scroll, 1);

    startAll = new QPushButton(tr("全部开始"), this);
    startAll->setObjectName(QStringLiteral("startAll"));
    stopAll = new QPushButton(tr("全部停止"), this);
    stopAll->setObjectName(QStringLiteral("stopAll"));
    outer->addWidget(startAll);
    outer->addWidget(stopAll);
    setFixedHeight(44);
}

void MachineTiles::setMachines(const QStringList &names)
{
    // Deleting a tile also takes it out of the layout, so the stretch is back at index 0 before
    // the new tiles go in.
    for (QPushButton *tile : m_tiles)
        delete tile;
    m_tiles.clear();
    m_states.assign(std::size_t(names.size()), StationState::Stopped);
    for (int i = 0; i < names.size(); ++i) {
        auto *tile = new QPushButton(names[i]);
        tile->setObjectName(QStringLiteral("tile%1").arg(i + 1));
        tile->setMinimumWidth(72);
        tile->setFixedHeight(34);
        tile->setToolTip(names[i]);
        connect(tile, &QPushButton::clicked, this, [this, i] { Q_EMIT chosen(i); });
        m_row->insertWidget(i, tile);
        m_tiles.push_back(tile);
    }
    // Set before painting, so that tile 0 gets the mark; with no names, -1 marks nothing.
    m_shown = names.isEmpty() ? -1 : 0;
    for (int i = 0; i < count(); ++i)
        paintTile(i);
}

void MachineTiles::setState(int index, StationState state)
{
    if (index < 0 || index >= count())
        return;
    m_states[std::size_t(index)] = state;
    paintTile(index);
}

StationState MachineTiles::state(int index) const
{
    return m_states.at(std::size_t(index));
}

void MachineTiles::setShown(int index)
{
    // The old tile is repainted after m_shown has changed, or it would keep its mark. An index
    // outside the tiles is stored all the same and leaves none marked.
    const int before = m_shown;
    m_shown = index;
    if (before >= 0 && before < count())
        paintTile(before);
    if (index >= 0 && index < count())
        paintTile(index);
}

QPushButton *MachineTiles::tile(int index) const
{
    return m_tiles.at(std::size_t(index));
}

QColor MachineTiles::colourOf(StationState state)
{
    switch (state) {
    case StationState::Running: return QColor(0x2e, 0xa0, 0x43);
    case StationState::Fault: return QColor(0xd0, 0x21, 0x1c);
    case StationState::Warning: return QColor(0xf0, 0xa0, 0x00);
    case StationState::Attention: return QColor(0x1f, 0x6f, 0xd0);
    case StationState::CameraLost: return QColor(0x30, 0x30, 0x30);
    // A camera that sees but cannot be trusted: a dark violet, between the
    // lost camera's black and the fault's red.
    case StationState::Blind: return QColor(0x6a, 0x3d, 0x9a);
    case StationState::Stopped: break;
    }
    return QColor(0x9a, 0x9a, 0x9a);
}

void MachineTiles::paintTile(int index)
{
    const QColor colour = colourOf(m_states[std::size_t(index)]);
    // Lightness is the mean of the strongest and weakest channel: the stopped grey (154) gets
    // black text, while amber, (240 + 0) / 2 = 120, gets white.
    const QColor text = colour.lightness() > 140 ? Qt::black : Qt::white;
    const bool shown = index == m_shown;
    m_tiles[std::size_t(index)]->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: %3px solid %4; border-radius: 3px;"
                       " padding: 0 8px; font-weight: %5; }")
            .arg(colour.name(), text.name(QColor::HexRgb), shown ? QStringLiteral("3") : QStringLiteral("1"),
                 shown ? QStringLiteral("#ffffff") : colour.darker(130).name(),
                 shown ? QStringLiteral("bold") : QStringLiteral("normal")));
}

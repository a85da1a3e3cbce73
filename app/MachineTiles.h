#pragma once

#include "monitor/MonitorEvent.h"

#include <QColor>
#include <QStringList>
#include <QWidget>

#include <vector>

class QHBoxLayout;
class QPushButton;

/// The row of tiles of a station that watches several machines: one per
/// machine, with its name on the colour of its state, the machine shown in
/// the window marked; and the buttons that start and stop them all.
class MachineTiles : public QWidget
{
    Q_OBJECT

public:
    explicit MachineTiles(QWidget *parent = nullptr);

    /// One tile per name, in order, each stopped; the first is shown.
    void setMachines(const QStringList &names);
    int count() const { return int(m_tiles.size()); }
    void setState(int index, StationState state);
    StationState state(int index) const;
    /// Marks the machine the window shows.
    void setShown(int index);
    int shown() const { return m_shown; }
    QPushButton *tile(int index) const;

    /// A state's colour: running green, fault red, warning amber,
    /// attention blue, stopped grey, camera lost dark.
    static QColor colourOf(StationState state);

    QPushButton *startAll = nullptr;
    QPushButton *stopAll = nullptr;

Q_SIGNALS:
    /// A tile was clicked.
    void chosen(int index);

private:
    void paintTile(int index);

    QHBoxLayout *m_row = nullptr;
    std::vector<QPushButton *> m_tiles;
    std::vector<StationState> m_states;
    int m_shown = -1;
};

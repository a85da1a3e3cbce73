#pragma once

#include "settings/Settings.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <vector>

class WriterQueue;

/// Clears from the broker what machines that are gone left there. A station
/// remembers, in a small file of its own, the base topics it has published
/// under (each machine's, or its own when it is its own machine). When the
/// settings no longer name one of them (a machine renamed or removed, the
/// station renamed, another prefix), its retained topics (availability,
/// state, lamps, stats, picture) and its Home Assistant configs are emptied
/// at the broker, and it is forgotten only once the broker is seen to hold
/// nothing there: every emptying taken (MQTT 5 says so in its
/// acknowledgement; a broker's access list may refuse it) and no retained
/// message given to a look right after. Until then it is kept, tried again,
/// and the log says why. Its outbox goes with it, and the events it never
/// delivered with that: only the outbox's own files, in the station's data
/// folder, never through a link.
///
/// The clearing connects as the retired name did (its client id, a clean
/// session), so the broker also drops the session that name kept, and
/// waits for that name's own connection to be done with its goodbye. The
/// file and the network are handled on a thread of its own. A broker that
/// cannot be reached is tried again after retryS, and with every update.
/// With publishing off nothing is cleared, remembered or forgotten.
class RetiredMachines : public QObject
{
    Q_OBJECT

public:
    /// A base topic published under, and the outbox its events waited in.
    struct Published
    {
        QString baseTopic;
        QString outboxFolder;
        friend bool operator==(const Published &, const Published &) = default;
    };

    static constexpr int retryS = 60;

    /// Remembers in defaultFile().
    explicit RetiredMachines(QObject *parent = nullptr);
    /// Remembers in the given file.
    explicit RetiredMachines(const QString &file, QObject *parent = nullptr);
    /// Waits a moment for a clearing under way, then leaves it to its thread.
    ~RetiredMachines() override;

    /// $XDG_DATA_HOME/lampwatch/mqtt-published.json
    static QString defaultFile();
    /// Where these settings publish: the station itself without machine
    /// entries (in the default outbox), else each named machine entry,
    /// also one that cannot run now (it is still the station's machine).
    static std::vector<Published> publishedUnder(const StationSettings &settings);

    /// Follows the settings: remembers where they publish, and clears at
    /// the broker they name what is no longer published. Returns at once.
    void update(const StationSettings &settings);

Q_SIGNALS:
    /// The broker is seen to hold nothing under these base topics; they are
    /// forgotten.
    void cleared(const QStringList &baseTopics);

private:
    struct Shared;
    struct Job;
    static void run(const std::shared_ptr<Shared> &shared, const Job &job);

    std::shared_ptr<Shared> m_shared;
    StationSettings m_last;
    QTimer m_retry;
    std::unique_ptr<WriterQueue> m_queue;
};

// Stations without a window, over the program's own publisher.
//
//   lampwatch_mqtt_station station --port P [--host H] [--station NAME] [--prefix P]
//                                  [--config FILE] [--keepalive S] [--events N]
//       One station, running, until it is stopped (the tests kill it to see
//       its last will). With --config the mqtt values come from that
//       settings file; --events raises N events at the start (fault and
//       cleared in turn, `red` counting from 1). The outbox is the one in
//       $XDG_DATA_HOME.
//   lampwatch_mqtt_station load --port P [--host H] [--stations 50] [--seconds 60]
//       Many stations, each changing state every second, and a subscriber on
//       a persistent session that counts what arrives: prints events sent,
//       received, lost and repeated (by seq), states, and the
//       publish-to-receive latency (median, 99th percentile).
//   lampwatch_mqtt_station stall [--seconds 20]
//       How long the event loop stalls while publishers are set up, change
//       their settings and go, against addresses that never answer: a local
//       port whose accept queue is full (its SYNs are dropped) and
//       10.255.255.1. Prints the longest stall and the 99th percentile.
#include "publishing/MqttPublisher.h"

#include "settings/Settings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <mosquitto.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Used by the station mode and by each publisher of the load mode. Station and prefix are
// parameters because the load mode makes up its own, while host and port come from the command
// line in both.
StationSettings settingsFor(const QCommandLineParser &args, const QString &station, const QString &prefix)
{
    StationSettings s;
    s.mqttEnabled = true;
    s.mqttHost = args.value(QStringLiteral("host"));
    s.mqttPort = args.value(QStringLiteral("port")).toInt();
    s.mqttStation = station;
    s.mqttPrefix = prefix;
    return s;
}

// Counts what reaches the broker's far side. Events carry their station in
// `green` and their number in `red`, so each can be matched to its sending;
// a repeat is told by the station's topic and the event's seq.
struct Counter
{
    // Guards every field below: mosquitto's network thread fills them in its callbacks while the
    // main thread adds send times and reads the totals.
    std::mutex mutex;
    // Keyed by station index and event number. An entry goes when its event first arrives, so what
    // is left at the end has not been received.
    std::map<std::pair<int, int>, Clock::time_point> sentAt;
    std::set<std::pair<QByteArray, qint64>> seen;
    std::vector<double> latenciesMs;
    // Counts only first arrivals that match an entry in sentAt, so it can be compared directly
    // with the number sent.
    long events = 0;
    long repeats = 0;
    long states = 0;
    // Set by the first acknowledged subscription and not cleared when the connection drops.
    bool subscribed = false;
};

// Returns 0 when every event sent was received, 1 when some are missing, and 2 when the stations
// or the subscriber were not ready in time.
int runLoad(QCoreApplication &app, const QCommandLineParser &args)
{
    const int stations = args.value(QStringLiteral("stations")).toInt();
    const int seconds = args.value(QStringLiteral("seconds")).toInt();
    // Must stay the same as the prefix spelled out in the subscriptions below; the --prefix option
    // has no effect in this mode.
    const QString prefix = QStringLiteral("lampwatch-load");

    Counter counter;
    mosquitto_lib_init();
    // A dashboard that keeps its session: what arrives at the broker while
    // it restarts is kept for it.
    mosquitto *subscriber = mosquitto_new("lampwatch-load-counter", false, &counter);
    // A fixed delay of one second without back-off, so the subscriber is soon back after a broker
    // restart and a growing wait does not distort the latencies.
    mosquitto_reconnect_delay_set(subscriber, 1, 1, false);
    // Subscribing here rather than once after the start repeats it on each successful connect. QoS
    // 1 matters: the broker need not queue QoS 0 messages for a session whose client is away.
    mosquitto_connect_callback_set(subscriber, [](mosquitto *client, void *, int code) {
        if (code == 0) {
            mosquitto_subscribe(client, nullptr, "lampwatch-load/+/event", 1);
            mosquitto_subscribe(client, nullptr, "lampwatch-load/+/state", 1);
        }
    });
    mosquitto_subscribe_callback_set(subscriber, [](mosquitto *, void *self, int, int, const int *) {
        auto *c = static_cast<Counter *>(self);
        std::lock_guard lock(c->mutex);
        c->subscribed = true;
    });
    // Runs on mosquitto's thread. The arrival time is taken before the lock, so waiting for the
    // mutex does not add to the latency.
    mosquitto_message_callback_set(subscriber, [](mosquitto *, void *self, const mosquitto_message *message) {
        const auto now = Clock::now();
        auto *c = static_cast<Counter *>(self);
        const QByteArray topic(message->topic);
        // The payload carries no terminating zero, so its length has to be passed along.
        const QByteArray payload(static_cast<const char *>(message->payload), message->payloadlen);
        std::lock_guard lock(c->mutex);
        if (topic.endsWith("/state")) {
            // A retained message is the broker's stored copy, handed over on subscribing, and not
            // a change that happened now. Payloads other than these two are left out too.
            if (!message->retain && (payload == "running" || payload == "fault"))
                ++c->states;
            return;
        }
        // A payload that is no JSON object gives an empty one, with seq, red and green all 0.
        // Event numbers start at 1, so it finds no sending below and is not counted as received.
        const QJsonObject event = QJsonDocument::fromJson(payload).object();
        // With QoS 1 a message may be delivered more than once. The set refuses a second pair of
        // the same topic and seq, and the repeat then touches neither the latencies nor the
        // received count.
        if (!c->seen.insert({topic, qint64(event.value(QStringLiteral("seq")).toDouble())}).second) {
            ++c->repeats;
            return;
        }
        const auto key = std::make_pair(event.value(QStringLiteral("green")).toInt(),
                                        event.value(QStringLiteral("red")).toInt());
        const auto sent = c->sentAt.find(key);
        if (sent == c->sentAt.end())
            return;
        c->latenciesMs.push_back(std::chrono::duration<double, std::milli>(now - sent->second).count());
        // Erased once matched, so a later message with the same station and number but another seq
        // cannot count twice.
        c->sentAt.erase(sent);
        ++c->events;
    });
    const QByteArray host = args.value(QStringLiteral("host")).toUtf8();
    mosquitto_connect_async(subscriber, host.constData(), args.value(QStringLiteral("port")).toInt(), 30);
    // Starts the network thread, which also carries out the connect asked for above. The callbacks
    // are set before this, so none of them can be missed.
    mosquitto_loop_start(subscriber);

    QTemporaryDir outboxes;
    std::vector<std::unique_ptr<MqttPublisher>> publishers;
    for (int i = 0; i < stations; ++i) {
        // Each publisher gets a path of its own in the temporary folder ("0", "1" and so on), so
        // the stations' outboxes do not mix.
        publishers.push_back(std::make_unique<MqttPublisher>(outboxes.filePath(QString::number(i))));
        publishers.back()->configure(settingsFor(args, QStringLiteral("load-%1").arg(i, 2, 10, QLatin1Char('0')), prefix));
    }
    QElapsedTimer clock;
    clock.start();
    // Both sides must be up before the first event: one sent before the subscription exists would
    // not be kept for the subscriber and would show as lost.
    const auto ready = [&] {
        std::lock_guard lock(counter.mutex);
        return counter.subscribed
               && std::all_of(publishers.begin(), publishers.end(), [](const auto &p) { return p->isConnected(); });
    };
    while (!ready() && clock.elapsed() < 30000)
        app.processEvents(QEventLoop::AllEvents, 50);
    if (!ready()) {
        std::fprintf(stderr, "not every station reached the broker within 30 s\n");
        return 2;
    }

    long sent = 0;
    // The last event number of each station. The timers' lambdas refer to this vector and to
    // `sent`, so the timers are cleared before either goes.
    std::vector<int> numbers(stations, 0);
    std::vector<std::unique_ptr<QTimer>> timers;
    for (int i = 0; i < stations; ++i) {
        auto timer = std::make_unique<QTimer>();
        // The timer is started with an offset and first fires one interval later: of 50 stations,
        // number 3 starts at 60 ms and sends its first event at about 1060 ms.
        timer->setInterval(1000);
        QObject::connect(timer.get(), &QTimer::timeout, [&, i] {
            // Counts from 1, so odd numbers are faults and even ones cleared: 1 fault, 2 cleared,
            // 3 fault.
            const int n = ++numbers[i];
            MonitorEvent event;
            event.kind = n % 2 ? MonitorEvent::Kind::Fault : MonitorEvent::Kind::Cleared;
            event.time = QDateTime::currentDateTime();
            event.camera = QStringLiteral("load camera");
            event.red = n;
            event.green = i;
            {
                // The time is stored before publishing, since the event may come back on the other
                // thread before publishEvent() returns. The inner block releases the lock first,
                // so publishing never holds up the message callback.
                std::lock_guard lock(counter.mutex);
                counter.sentAt[{i, n}] = Clock::now();
            }
            publishers[i]->publishEvent(event);
            publishers[i]->publishState(n % 2 ? StationState::Fault : StationState::Running);
            ++sent;
        });
        // Spread over the second, as independent stations would be.
        QTimer::singleShot(i * 1000 / stations, timer.get(), [t = timer.get()] { t->start(); });
        timers.push_back(std::move(timer));
    }
    clock.restart();
    while (clock.elapsed() < seconds * 1000LL)
        app.processEvents(QEventLoop::AllEvents, 50);
    // Ends the sending, so `sent` is final while the wait below compares against it.
    timers.clear();

    const auto received = [&] {
        std::lock_guard lock(counter.mutex);
        return counter.events;
    };
    clock.restart();
    // Gives late events up to 30 s, and stops as soon as the last one is in.
    while (received() < sent && clock.elapsed() < 30000)
        app.processEvents(QEventLoop::AllEvents, 50);

    std::vector<double> latencies;
    {
        // The subscriber's thread is still running, so the values are copied under the lock and
        // sorted outside it.
        std::lock_guard lock(counter.mutex);
        latencies = counter.latenciesMs;
    }
    std::sort(latencies.begin(), latencies.end());
    // Picks from the sorted values by rank: of 1000 latencies, 0.5 gives index 500 and 0.99 gives
    // index 990. The min() keeps a q of 1 inside the vector, and no latencies at all give 0.
    const auto at = [&](double q) {
        return latencies.empty() ? 0.0 : latencies[std::min(latencies.size() - 1, size_t(q * double(latencies.size())))];
    };
    const long got = received();
    long repeats = 0;
    long states = 0;
    {
        std::lock_guard lock(counter.mutex);
        repeats = counter.repeats;
        states = counter.states;
    }
    std::printf("stations %d, %d s, each changing state every second (a state and an event per change)\n", stations,
                seconds);
    std::printf("events sent %ld, received %ld, lost %ld, repeated (same seq) %ld\n", sent, got, sent - got, repeats);
    std::printf("state changes sent %ld, received %ld (a state is retained, not queued: only the newest counts)\n",
                sent, states);
    std::printf("publish-to-receive latency of events: median %.2f ms, p99 %.2f ms (%zu events)\n", at(0.5), at(0.99),
                latencies.size());

    publishers.clear();
    // The order matters: the disconnect lets the network thread finish, loop_stop() without force
    // waits for that, and only then may the client be destroyed. The callbacks use `counter`,
    // which lives on this function's stack.
    mosquitto_disconnect(subscriber);
    mosquitto_loop_stop(subscriber, false);
    mosquitto_destroy(subscriber);
    return sent == got ? 0 : 1;
}

// A loopback port that takes no connection: it listens with an accept queue
// of one that is kept full, so the kernel drops every further SYN and a
// connect waits as it does for a host that is gone.
struct Blackhole
{
    int listener = -1;
    // Held open for the object's whole life, because the queue stays full only as long as these
    // connections exist.
    std::vector<int> fillers;
    // Stays 0 when the listener could not be set up; runStall() checks this before going on.
    int port = 0;

    Blackhole()
    {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // No port was set, so bind() lets the kernel choose a free one and getsockname() writes it
        // back into `address`, which the connects below then use.
        if (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(listener, 0) != 0
            || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            return;
        port = ntohs(address.sin_port);
        for (int i = 0; i < 3; ++i) {
            // Non-blocking, since a connect that finds the queue full would otherwise hang this
            // constructor. The result of connect() is not needed: a pending attempt serves as
            // well.
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
            fillers.push_back(fd);
        }
    }
    ~Blackhole()
    {
        for (const int fd : fillers)
            ::close(fd);
        ::close(listener);
    }
};

// Measures for `seconds` without a publisher and then for `seconds` with them, so --seconds 20
// takes about 40 s.
int runStall(const QCommandLineParser &args)
{
    const int seconds = args.value(QStringLiteral("seconds")).toInt();
    Blackhole blackhole;
    if (blackhole.port == 0) {
        std::fprintf(stderr, "cannot make the unanswering port\n");
        return 2;
    }
    QTemporaryDir outboxes;
    // The same probe without any publisher first: what the machine's own
    // load costs the event loop.
    std::vector<double> idleGapsMs;
    std::vector<double> gapsMs;
    // The probe writes through this pointer, so one running timer serves both phases and only the
    // target changes.
    std::vector<double> *gaps = &idleGapsMs;
    QElapsedTimer tick;
    tick.start();
    QTimer probe;
    probe.setInterval(5);
    probe.setTimerType(Qt::PreciseTimer);
    // Records how much later than 5 ms each tick came: a tick 12 ms after the last one is a stall
    // of 7 ms, and a slightly early one gives a negative value. The 5.0 must match the interval
    // set above.
    QObject::connect(&probe, &QTimer::timeout, [&] { gaps->push_back(double(tick.nsecsElapsed()) / 1e6 - 5.0); tick.restart(); });
    probe.start();

    const auto settingsAt = [&](const QString &host, int port) {
        StationSettings s;
        s.mqttEnabled = true;
        s.mqttHost = host;
        s.mqttPort = port;
        s.mqttStation = QStringLiteral("stall");
        return s;
    };
    int rounds = 0;
    QElapsedTimer clock;
    // Waits in a nested event loop, so the probe keeps ticking; a plain sleep would itself be
    // measured as a stall.
    const auto settle = [&](int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    };
    // The publisher's own calls, timed one by one.
    clock.start();
    settle(seconds * 1000);
    gaps = &gapsMs;
    clock.restart();
    std::map<std::string, double> longestMs;
    // Keeps the longest duration for each label. The call runs on the event loop's thread, so its
    // duration is time in which the loop handles nothing else.
    const auto timed = [&](const char *what, auto &&call) {
        QElapsedTimer t;
        t.start();
        call();
        // A label seen for the first time gets an entry of 0, so its first duration always
        // replaces it or equals it.
        double &longest = longestMs[what];
        longest = std::max(longest, double(t.nsecsElapsed()) / 1e6);
    };
    // Checked only between rounds, so the last one may run over. Each round has five waits of 200
    // ms and so takes at least about a second.
    while (clock.elapsed() < seconds * 1000LL) {
        std::unique_ptr<MqttPublisher> publisher;
        timed("set up", [&] {
            publisher = std::make_unique<MqttPublisher>(outboxes.filePath(QString::number(rounds)));
            publisher->configure(settingsAt(QStringLiteral("127.0.0.1"), blackhole.port));
        });
        settle(200);
        // The 20 pairs run without returning to the event loop: the probe sees the whole burst as
        // one gap, while timed() keeps the longest single pair.
        for (int n = 1; n <= 20; ++n) {
            MonitorEvent event;
            event.kind = MonitorEvent::Kind::Fault;
            event.time = QDateTime::currentDateTime();
            event.red = n;
            timed("event and state", [&] {
                publisher->publishEvent(event);
                publisher->publishState(StationState::Fault);
            });
        }
        settle(200);
        // Changes the broker's address after the first one has had time to leave a connect
        // hanging.
        timed("address change", [&] { publisher->configure(settingsAt(QStringLiteral("10.255.255.1"), 1883)); });
        settle(200);
        StationSettings off = settingsAt(QStringLiteral("10.255.255.1"), 1883);
        // The address stays the same and only the switch differs, so the timing shows the cost of
        // turning publishing off by itself.
        off.mqttEnabled = false;
        timed("publishing off", [&] { publisher->configure(off); });
        timed("publishing on", [&] { publisher->configure(settingsAt(QStringLiteral("127.0.0.1"), blackhole.port)); });
        settle(200);
        timed("destruction", [&] { publisher.reset(); });
        settle(200);
        ++rounds;
    }
    // No more ticks are added once the lists are sorted and printed.
    probe.stop();
    // Sorts the caller's list in place, which puts the longest stall last; an empty list prints
    // zeros.
    const auto show = [](const char *what, std::vector<double> &all) {
        std::sort(all.begin(), all.end());
        const double p99 = all.empty() ? 0 : all[std::min(all.size() - 1, size_t(0.99 * double(all.size())))];
        std::printf("%s: longest stall %.1f ms, 99th percentile %.1f ms (%zu ticks of 5 ms)\n", what,
                    all.empty() ? 0.0 : all.back(), p99, all.size());
    };
    std::printf("event loop against unanswering brokers: %d rounds of set up, 20 events, address change, off, on, "
                "destruction in %d s\n", rounds, seconds);
    show("event loop, no publisher (the machine's own load)", idleGapsMs);
    show("event loop, publishers at work", gapsMs);
    std::printf("longest publisher call on the event loop's thread:");
    for (const auto &[what, ms] : longestMs)
        std::printf(" %s %.2f ms;", what.c_str(), ms);
    std::printf("\n");
    // Stalls of any length end with 0: this mode reports figures and leaves the judgement to the
    // reader.
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser args;
    args.addPositionalArgument(QStringLiteral("mode"), QStringLiteral("station or load"));
    args.addOptions({
        {QStringLiteral("host"), QStringLiteral("broker host"), QStringLiteral("host"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("port"), QStringLiteral("broker port"), QStringLiteral("port"), QStringLiteral("1883")},
        {QStringLiteral("station"), QStringLiteral("station name"), QStringLiteral("name"), QStringLiteral("station")},
        {QStringLiteral("prefix"), QStringLiteral("topic prefix"), QStringLiteral("prefix"), QStringLiteral("lampwatch")},
        {QStringLiteral("stations"), QStringLiteral("stations (load)"), QStringLiteral("n"), QStringLiteral("50")},
        {QStringLiteral("seconds"), QStringLiteral("seconds (load)"), QStringLiteral("s"), QStringLiteral("60")},
        {QStringLiteral("config"), QStringLiteral("settings file (station)"), QStringLiteral("file")},
        {QStringLiteral("keepalive"), QStringLiteral("keep-alive seconds (station)"), QStringLiteral("s"), QStringLiteral("30")},
        {QStringLiteral("events"), QStringLiteral("events raised at the start (station)"), QStringLiteral("n"), QStringLiteral("0")},
    });
    args.addHelpOption();
    // Handles --help and unknown options itself, by printing and ending the process.
    args.process(app);
    // Empty when no mode was given, which then ends in the help text below like an unknown mode.
    const QString mode = args.positionalArguments().value(0);
    if (mode == QLatin1String("load"))
        return runLoad(app, args);
    if (mode == QLatin1String("stall"))
        return runStall(args);
    // showHelp() does not return: it ends the process with exit code 2, so only the station mode
    // reaches the code below.
    if (mode != QLatin1String("station"))
        args.showHelp(2);

    MqttPublisher publisher;
    publisher.setKeepAlive(args.value(QStringLiteral("keepalive")).toInt());
    // With --config the values come from that file alone, and --host, --port, --station and
    // --prefix are not looked at.
    publisher.configure(args.isSet(QStringLiteral("config"))
                            ? Settings(args.value(QStringLiteral("config"))).load()
                            : settingsFor(args, args.value(QStringLiteral("station")), args.value(QStringLiteral("prefix"))));
    publisher.publishState(StationState::Running);
    // All events are raised before the event loop starts. The default of 0, or a value that is no
    // number, raises none, and the published state stays at running whatever their kind.
    for (int n = 1; n <= args.value(QStringLiteral("events")).toInt(); ++n) {
        MonitorEvent event;
        event.kind = n % 2 ? MonitorEvent::Kind::Fault : MonitorEvent::Kind::Cleared;
        event.time = QDateTime::currentDateTime();
        event.camera = QStringLiteral("station camera");
        event.red = n;
        publisher.publishEvent(event);
    }
    // Nothing here asks the loop to quit, so the station runs until it is stopped from outside.
    return app.exec();
}

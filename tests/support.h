#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <QUrl>

#include <chrono>
#include <utility>
#include <functional>
#include <mutex>

// Processes Qt events until pred() holds or the deadline passes; returns pred().
bool waitUntil(const std::function<bool()> &pred, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Processes Qt events for a while (for asserting that something does NOT happen).
void processEventsFor(std::chrono::milliseconds span);

// Answers the next application-modal box that opens within the timeout by
// pressing the button with the given text (or the default/escape button when
// empty) and records its text and title.
// The watch ends when the answer goes out of scope.
struct ModalAnswer
{
    ModalAnswer() = default;
    ~ModalAnswer();
    ModalAnswer(const ModalAnswer &) = delete;
    ModalAnswer &operator=(const ModalAnswer &) = delete;

    bool seen = false;
    QString title;
    QString text;
    int icon = -1; // QMessageBox::Icon
    QObject *watcher = nullptr;
};
// Arms a watch that answers the next modal QMessageBox; call before the code that opens it.
// The box is recorded the moment it shows and answered from the event loop.
// `button` is a QMessageBox::StandardButton value (0 = the box's default button).
void answerNextMessageBox(ModalAnswer *out, int button = 0, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Controls the lamp panel a simulated camera looks at. Any simcamsrc element
// of a device index changes that camera's panel for every stream of it.
class SimPanel
{
public:
    explicit SimPanel(int device);
    ~SimPanel();
    SimPanel(const SimPanel &) = delete;
    SimPanel &operator=(const SimPanel &) = delete;

    void set(const char *property, bool on);
    // Sets an integer property (start-delay, the blink periods; in ms).
    void setInt(const char *property, int value);
    // Sets a fractional property (shift-x, shift-y: a share of the picture).
    void setDouble(const char *property, double value);
    // Sets a text property (layout: "panel" or "stack").
    void setText(const char *property, const char *value);
    // Puts every simulated camera back to its start state: the two-lamp
    // panel, connected, green on, every other lamp off, nothing over-exposed,
    // no demo, no failure, no stall, no start delay, no blinking, nobody
    // walking by, JPEG frames of the size their caps state, the camera
    // uncovered, in place, in colour, not washed out, not still, with noise.
    static void resetAll();

private:
    void *m_element = nullptr;
};

class QRectF;
// Where lamp `index` of the simulated camera's stack light is, in fractions of
// the frame: 0 red at the top, then amber, green, blue, 4 white at the bottom.
// The lamp fills the ellipse inscribed in it at every frame size.
QRectF stackLampRegion(int index);

// Takes a GStreamer element out of this process's registry while it lives,
// as on a machine without its plugin package, and puts it back on every path.
class HiddenElement
{
public:
    explicit HiddenElement(const char *name);
    ~HiddenElement();
    HiddenElement(const HiddenElement &) = delete;
    HiddenElement &operator=(const HiddenElement &) = delete;
    bool hidden() const { return m_feature != nullptr; }

private:
    void *m_feature = nullptr;
};

// A 101 x 40 frame with exactly `red` red-dominant and `green` green-dominant
// pixels (in that order, row by row) on a grey face.
QImage frameWith(int red, int green);

// Counts pixels of a BGR888 image matching pred(b, g, r), for checking
// colours without going through the code under test.
int countPixels(const QImage &image, const std::function<bool(int, int, int)> &pred);

class QComboBox;
class TForm_main;

/// Hands the window's monitoring the frames `fill` makes, in place of the
/// camera's; an empty function gives it the camera's frames again.
void handFrames(TForm_main &form, std::function<void(QImage &)> fill);
// Picks an entry as the user does: the selection changes, then the event.
void pick(QComboBox *box, int index);
// True when the window's camera controller hands out a frame now.
bool cameraHasFrame();

// The diagnostic lines of the process, from any thread, while it lives:
// every line, or only the warnings and worse of one category. Each line
// still reaches the handler before it.
class LogCapture
{
public:
    explicit LogCapture(const char *warningsOf = nullptr);
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;
    QStringList lines() const;

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text);
    static inline LogCapture *s_current = nullptr;
    const char *m_category;
    QtMessageHandler m_previous = nullptr;
    mutable std::mutex m_mutex;
    QStringList m_lines;
};

// Writes a real MP3 (a sine tone of about `ms` milliseconds, made with
// GStreamer's encoder) to path; true on success.
bool writeTestMp3(const QString &path, int ms = 1500);

#include <ostream>
// Lets test failures print Qt strings readably.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

// Catches every address handed to the desktop for the usual schemes while it
// lives, so that no browser or file manager starts during a test.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    UrlCatcher();
    ~UrlCatcher() override;
    QList<QUrl> urls;
    QList<QUrl> take() { return std::exchange(urls, {}); }
public Q_SLOTS:
    void open(const QUrl &url) { urls.append(url); }

private:
    const QStringList m_schemes{QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("mailto"),
                                QStringLiteral("file"), QStringLiteral("c")};
};

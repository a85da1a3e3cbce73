/*
 * Reads the command line and shows the window as it asks. parse() removes Qt's own options, lets
 * QCommandLineParser read the rest, and then checks which options may go together; it stops at the
 * first problem and returns it as text beside the options read so far. readCommandLine turns that
 * result into output and an exit code, while parseStartOptions logs the problem and goes on with
 * the options. showAtStart applies the outcome later, once there is a window.
 */
#include "app/StartOptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QWidget>

#include <cstdio>

namespace {

// help, version and error can be set together; parse() gives them no order. readCommandLine
// decides which one wins.
struct Parsed
{
    StartOptions options;
    bool help = false;
    bool version = false;
    QString error; // for the user; empty when the command line is right
};

// QApplication takes these from argv itself (with one dash or two), so they
// are not ours to refuse; the first group takes a value.
bool isQtOption(const QString &argument, bool *takesValue)
{
    static const QStringList withValue{
        QStringLiteral("platform"), QStringLiteral("platformpluginpath"), QStringLiteral("platformtheme"),
        QStringLiteral("plugin"), QStringLiteral("qwindowgeometry"), QStringLiteral("geometry"),
        QStringLiteral("qwindowtitle"), QStringLiteral("title"), QStringLiteral("qwindowicon"),
        QStringLiteral("icon"), QStringLiteral("display"), QStringLiteral("name"), QStringLiteral("session"),
        QStringLiteral("style"), QStringLiteral("stylesheet")};
    static const QStringList flags{QStringLiteral("reverse"), QStringLiteral("widgetcount"), QStringLiteral("nograb"),
                                   QStringLiteral("dograb"), QStringLiteral("sync"), QStringLiteral("testability"),
                                   QStringLiteral("qmljsdebugger")};
    if (!argument.startsWith(QLatin1Char('-')))
        return false;
    // One dash or two are stripped, and then the part from "=" on: "--platform=offscreen" and
    // "-platform" both become "platform".
    QString name = argument.mid(argument.startsWith(QStringLiteral("--")) ? 2 : 1);
    const qsizetype equals = name.indexOf(QLatin1Char('='));
    const bool inlineValue = equals >= 0;
    if (inlineValue)
        name.truncate(equals);
    // The value may follow as an argument of its own or after "=". For "-platform offscreen"
    // takesValue is true and the caller skips two arguments; for "-platform=offscreen" it is false
    // and one is skipped.
    if (withValue.contains(name)) {
        *takesValue = !inlineValue;
        return true;
    }
    *takesValue = false;
    return flags.contains(name);
}

QString usage()
{
    return QCoreApplication::translate(
        "StartOptions",
        "用法：lampwatch [选项]\n"
        "Korvanta设备故障监测报警系统：通过摄像头监视设备指示灯，故障时报警。\n"
        "\n"
        "选项：\n"
        "  --resume             选择记住的摄像头和拍摄规格并开始监视（本次运行如同 monitor/resume=true）\n"
        "  --minimized          启动时隐藏在通知区域（桌面没有通知区域时最小化）\n"
        "  --report             不打开窗口和摄像头，打印故障统计表（每天一行，最后一行为合计）后退出\n"
        "  --from <YYYY-MM-DD>  统计的第一天（与 --report 一起使用；默认：结束日期前 6 天）\n"
        "  --to <YYYY-MM-DD>    统计的最后一天（与 --report 一起使用；默认：今天）\n"
        "  --csv                以 CSV 格式打印统计表，第一行为表头（与 --report 一起使用）\n"
        "  --machine <名称>     只打印这台机器的统计表（与 --report 一起使用）；设置了多台机器时，\n"
        "                       不加此选项则每台机器各打印一张表，最后一张（all）为全部机器\n"
        "  --find-lamps <摄像头> 不打开窗口，观察摄像头几秒钟，找出画面中亮着或闪烁的指示灯，\n"
        "                       每找到一盏灯打印一行 JSON，例如\n"
        "                       {\"colour\":\"amber\",\"region\":\"0.46,0.3,0.08,0.08\",\"blinking\":false,\"confidence\":0.91}\n"
        "                       摄像头可写列出的名称、设置文件中记住的摄像头标识或 rtsp:// 地址；\n"
        "                       不带用户名和密码的地址使用设置中同一摄像头所属机器保存的登录信息；\n"
        "                       一直不亮的灯无法找到\n"
        "  --find-lamps --machine <名称>\n"
        "                       观察这台机器的摄像头，用设置中保存的登录信息和拍摄规格\n"
        "                       （密码不必写在命令行上：命令行所有用户都能看到）\n"
        "  --format <规格>      按列出的文字选择拍摄规格（与 --find-lamps 一起使用；默认：最大的未压缩规格）\n"
        "  --seconds <秒>       观察多少秒（与 --find-lamps 一起使用；1 到 120，默认 5）\n"
        "  -h, --help           显示本帮助后退出\n"
        "  -v, --version        显示版本后退出\n"
        "\n"
        "Qt 的选项（如 -platform offscreen）照常可用。\n"
        "退出码：0 成功（--find-lamps 没有找到指示灯时也是 0，什么都不打印）；\n"
        "        2 命令行有误、日期无效、机器名称未知、无法读取故障记录或找不到摄像头；\n"
        "        3 摄像头正被占用、出错或在 camera/start_timeout 秒内没有送来画面（--find-lamps）。\n");
}

std::optional<QDate> dateOf(const QString &text)
{
    // The pattern fixes the shape and isValid() the calendar. "2026-2-3" fails the pattern;
    // "2026-02-30" passes it but is no date. Both give nullopt.
    static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    const QDate date = QDate::fromString(text, Qt::ISODate);
    if (!form.match(text).hasMatch() || !date.isValid())
        return std::nullopt;
    return date;
}

// Expects the program name at index 0: it is not tested as an option, and the parser skips it too.
// The returned options are filled as far as reading got, also when error is set.
Parsed parse(const QStringList &arguments)
{
    QStringList ours;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        bool takesValue = false;
        if (i > 0 && isQtOption(arguments[i], &takesValue)) {
            // The value of a Qt option is skipped with it, so it is not taken for a stray
            // argument. If the option is the last argument, i runs past the end and the loop
            // stops.
            i += takesValue ? 1 : 0;
            continue;
        }
        ours << arguments[i];
    }
    // --find-lamps takes a camera, or none beside --machine:
    // "--find-lamps --machine NAME" watches that machine's camera.
    for (qsizetype i = 1; i < ours.size(); ++i)
        if (ours[i] == QLatin1String("--find-lamps") && (i + 1 == ours.size() || ours[i + 1].startsWith(u'-')))
            ours[i] = QStringLiteral("--find-lamps=");

    QCommandLineParser parser;
    const QCommandLineOption resume(QStringLiteral("resume"));
    const QCommandLineOption minimized(QStringLiteral("minimized"));
    const QCommandLineOption report(QStringLiteral("report"));
    const QCommandLineOption from(QStringLiteral("from"), QString(), QStringLiteral("YYYY-MM-DD"));
    const QCommandLineOption to(QStringLiteral("to"), QString(), QStringLiteral("YYYY-MM-DD"));
    const QCommandLineOption csv(QStringLiteral("csv"));
    const QCommandLineOption machine(QStringLiteral("machine"), QString(), QStringLiteral("NAME"));
    const QCommandLineOption findLamps(QStringLiteral("find-lamps"), QString(), QStringLiteral("CAMERA"));
    const QCommandLineOption format(QStringLiteral("format"), QString(), QStringLiteral("FORMAT"));
    const QCommandLineOption seconds(QStringLiteral("seconds"), QString(), QStringLiteral("SECONDS"));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help"), QStringLiteral("?")});
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    parser.addOptions({resume, minimized, report, from, to, csv, machine, findLamps, format, seconds, help, version});

    Parsed parsed;
    // parse() reports a failure by its return value; process() would print a message and end the
    // program itself.
    const bool ok = parser.parse(ours);
    StartOptions &o = parsed.options;
    // These are copied before ok is looked at, because parseStartOptions uses the options even
    // when there is an error. A value that was only blanks becomes empty by trimming, which the
    // checks below treat as missing.
    o.resume = parser.isSet(resume);
    o.minimized = parser.isSet(minimized);
    o.report = parser.isSet(report);
    o.csv = parser.isSet(csv);
    o.machine = parser.isSet(machine) ? parser.value(machine).trimmed() : QString();
    o.findLamps = parser.isSet(findLamps);
    // A bare --find-lamps was rewritten to "--find-lamps=" above, so it counts as set while its
    // value is empty. An empty camera here therefore means that --machine has to name one.
    o.camera = o.findLamps ? parser.value(findLamps).trimmed() : QString();
    o.format = parser.isSet(format) ? parser.value(format).trimmed() : QString();
    parsed.help = parser.isSet(help);
    parsed.version = parser.isSet(version);
    if (!ok) {
        // Unknown names are looked at first. An option lacks its value only when nothing follows
        // it, so the last argument names it in the branches below. An unknown name of one letter
        // is shown with one dash, a longer one with two.
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty())
            parsed.error = QCoreApplication::translate("StartOptions", "未知的选项 “%1%2”")
                               .arg(unknown.front().size() == 1 ? QStringLiteral("-") : QStringLiteral("--"),
                                    unknown.front());
        else if (ours.back() == QLatin1String("--machine"))
            parsed.error = QCoreApplication::translate("StartOptions", "选项 “--machine” 后面缺少机器名称");
        else if (ours.back() == QLatin1String("--find-lamps"))
            parsed.error = QCoreApplication::translate("StartOptions", "选项 “--find-lamps” 后面缺少摄像头");
        else if (ours.back() == QLatin1String("--format"))
            parsed.error = QCoreApplication::translate("StartOptions", "选项 “--format” 后面缺少拍摄规格");
        else if (ours.back() == QLatin1String("--seconds"))
            parsed.error = QCoreApplication::translate("StartOptions", "选项 “--seconds” 后面缺少秒数");
        else
            parsed.error =
                QCoreApplication::translate("StartOptions", "选项 “%1” 后面缺少日期（YYYY-MM-DD）").arg(ours.back());
        return parsed;
    }
    if (!parser.positionalArguments().isEmpty()) {
        parsed.error =
            QCoreApplication::translate("StartOptions", "多余的参数 “%1”").arg(parser.positionalArguments().front());
        return parsed;
    }
    // From here on the line is well formed, and the checks are about combinations. The first one
    // that fails gives the message, so their order decides what the user reads when several things
    // are wrong.
    if (!o.report && (parser.isSet(from) || parser.isSet(to) || o.csv)) {
        parsed.error = QCoreApplication::translate("StartOptions", "--from、--to 和 --csv 只能与 --report 一起使用");
        return parsed;
    }
    if (!o.report && !o.findLamps && parser.isSet(machine)) {
        parsed.error =
            QCoreApplication::translate("StartOptions", "--machine 只能与 --report 或 --find-lamps 一起使用");
        return parsed;
    }
    // Both would name a camera to watch, so only one may be given. The camera is empty for
    // "--find-lamps --machine NAME", which passes.
    if (o.findLamps && !o.camera.isEmpty() && parser.isSet(machine)) {
        parsed.error = QCoreApplication::translate(
            "StartOptions", "--find-lamps 后面的摄像头和 --machine 只能给一个：--machine 观察这台机器的摄像头");
        return parsed;
    }
    if (o.findLamps && o.report) {
        parsed.error = QCoreApplication::translate("StartOptions", "--find-lamps 和 --report 不能一起使用");
        return parsed;
    }
    if (!o.findLamps && (parser.isSet(format) || parser.isSet(seconds))) {
        parsed.error = QCoreApplication::translate("StartOptions", "--format 和 --seconds 只能与 --find-lamps 一起使用");
        return parsed;
    }
    // Catches --find-lamps alone: the rewriting gave it an empty value, so the parser itself had
    // nothing to complain about.
    if (o.findLamps && o.camera.isEmpty() && !parser.isSet(machine)) {
        parsed.error = QCoreApplication::translate("StartOptions", "选项 “--find-lamps” 后面缺少摄像头");
        return parsed;
    }
    if (parser.isSet(format) && o.format.isEmpty()) {
        parsed.error = QCoreApplication::translate("StartOptions", "选项 “--format” 后面缺少拍摄规格");
        return parsed;
    }
    if (parser.isSet(seconds)) {
        bool ok = false;
        const QString text = parser.value(seconds).trimmed();
        // toInt clears ok for text that is no number and for a number too large for int. "0" and
        // "121" convert but fall outside 1 to 120; both ends of the range are allowed.
        o.seconds = text.toInt(&ok);
        if (!ok || o.seconds < kMinFindSeconds || o.seconds > kMaxFindSeconds) {
            parsed.error = QCoreApplication::translate("StartOptions", "“%1” 不是有效的秒数：请写 %2 到 %3 之间的整数")
                               .arg(text)
                               .arg(kMinFindSeconds)
                               .arg(kMaxFindSeconds);
            return parsed;
        }
    }
    // Reached for "--machine=" or a name of blanks, which the parser accepts as a value.
    if (parser.isSet(machine) && o.machine.isEmpty()) {
        parsed.error = QCoreApplication::translate("StartOptions", "选项 “--machine” 后面缺少机器名称");
        return parsed;
    }
    // Each option is paired with the field it fills. --from is handled first, so a bad --to leaves
    // the --from date already stored.
    for (const auto &[option, date] : {std::pair{&from, &o.from}, std::pair{&to, &o.to}}) {
        if (!parser.isSet(*option))
            continue;
        const QString text = parser.value(*option);
        const std::optional<QDate> value = dateOf(text);
        if (!value) {
            parsed.error = QCoreApplication::translate("StartOptions",
                                                       "“%1” 不是有效的日期：请写成 YYYY-MM-DD，例如 2026-12-16")
                               .arg(text);
            return parsed;
        }
        *date = *value;
    }
    // Compared only when both were given, as an absent date is invalid; the same day for both is a
    // range of one day. An error set here leaves both dates in the options.
    if (o.from.isValid() && o.to.isValid() && o.from > o.to)
        parsed.error = QCoreApplication::translate("StartOptions", "开始日期 %1 晚于结束日期 %2")
                           .arg(o.from.toString(Qt::ISODate), o.to.toString(Qt::ISODate));
    return parsed;
}

// Writes UTF-8 whatever the locale, by length rather than as a C string. The flush puts the text
// out at once, not when the stream is closed.
void print(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

QStringList argumentList(int argc, char **argv)
{
    QStringList list;
    for (int i = 0; i < argc; ++i)
        list << QString::fromLocal8Bit(argv[i]);
    return list;
}

// Help wins over version, and both win over an error: "--help --nonsense" prints the usage on
// stdout and gives 0. When none of the three applies, exitCode stays unset and the run goes on.
CommandLine readCommandLine(const QStringList &arguments)
{
    const Parsed parsed = parse(arguments);
    CommandLine command;
    command.options = parsed.options;
    if (parsed.help) {
        print(stdout, usage());
        command.exitCode = 0;
    } else if (parsed.version) {
        print(stdout, QStringLiteral("lampwatch %1\n").arg(QStringLiteral(LAMPWATCH_VERSION)));
        command.exitCode = 0;
    } else if (!parsed.error.isEmpty()) {
        //: A wrong command line: the reason, before the usage.
        print(stderr, QCoreApplication::translate("StartOptions", "lampwatch：%1").arg(parsed.error)
                          + QStringLiteral("\n\n") + usage());
        command.exitCode = 2;
    }
    return command;
}

// Unlike readCommandLine it ignores help and version and prints no usage. Because parse() stops at
// the first problem, later options can be left at their defaults: after a bad --from neither date
// is set.
StartOptions parseStartOptions(const QStringList &arguments)
{
    const Parsed parsed = parse(arguments);
    if (!parsed.error.isEmpty())
        qWarning("%s", qUtf8Printable(parsed.error));
    return parsed.options;
}

// An unasked for --minimized means a plain show(). When a tray exists and --minimized is given,
// nothing is called at all, since a new widget is hidden until shown.
void showAtStart(QWidget *window, const StartOptions &options)
{
    if (!options.minimized)
        window->show();
    else if (!QSystemTrayIcon::isSystemTrayAvailable())
        window->showMinimized(); // without a tray a hidden window could never come back
    // With a tray the window stays hidden; the tray icon brings it back.
}

/*
 * Reads a station's settings from a hand-editable INI file into StationSettings and writes them
 * back through a temporary file. Loading runs in stages: readFile() classifies the path and reads
 * its bytes, decodedText() and parseIni() turn them into one flat hash of "section/key" to text,
 * and read() picks typed values out of that hash, falling back to the defaults in StationSettings.
 * Problems are collected as messages while loading goes on, so one bad entry does not cost the
 * rest. Reading has its own parser, while writing goes through QSettings, so a change to the
 * written format must remain readable by valueText() and parseIni(). An unreadable or malformed
 * file is renamed aside, both by load() and by save(), rather than overwritten.
 */
#include "settings/Settings.h"

#include "monitor/CameraAddress.h"
#include "monitor/RegionJudge.h"
#include "monitor/ShownText.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QSettings>
#include <QStandardPaths>
#include <QStringDecoder>

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <optional>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

Q_LOGGING_CATEGORY(lcSettings, "lampwatch.settings")

namespace {

// 4 MiB, 4194304 bytes. A file even one byte larger is treated as malformed without being decoded.
constexpr qsizetype largestFile = 4 * 1024 * 1024;

// "section/key" -> the value as written.
using Values = QHash<QString, QString>;

// The text of a file written by this program (UTF-8) or by a Chinese editor
// saving GBK or GB18030; nothing for bytes that are no text at all.
std::optional<QString> decodedText(const QByteArray &bytes)
{
    // Checked on the raw bytes, before decoding: a NUL is valid UTF-8, so the decoder would accept
    // a file padded with zeros.
    for (const char c : bytes) {
        // Every other control character is escaped when the file is written;
        // a NUL is what a power cut leaves in a file being written.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 && u != '\t' && u != '\n' && u != '\r' && u != '\f')
            return std::nullopt;
    }
    // UTF-8 goes first because it is strict: Chinese text in GBK seldom happens to be valid UTF-8,
    // whereas UTF-8 bytes often decode as GB18030 into wrong characters. Swapping the two would
    // garble files the program wrote itself.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (!utf8.hasError())
        return text;
    // Qt does not offer this decoder in every build. Where it is missing, bytes that are not UTF-8
    // count as no text, and the file ends up as Malformed.
    QStringDecoder gb18030("GB18030", QStringDecoder::Flag::Stateless);
    if (!gb18030.isValid())
        return std::nullopt;
    text = gb18030(bytes);
    if (gb18030.hasError())
        return std::nullopt;
    // Noted in the log only: a different encoding does not set needsWriting, so the file keeps its
    // bytes until something else causes a save.
    qCInfo(lcSettings) << "read as GB18030 (it will be written as UTF-8)";
    return text;
}

// One value as the user wrote it: quotes are taken away and the escapes the
// file's writer uses are read, but commas and the spaces around them stay,
// where QSettings would make a list of the pieces and drop the spaces. A ';'
// outside quotes starts a comment.
QString valueText(QStringView raw)
{
    // `out` collects characters, and `kept` marks how much of it survives the final truncate. For
    // the raw text ` "a, b" ; note` the leading space is skipped, the quoted part gives 4
    // characters and kept = 4, the space after the quote is appended without moving kept, and the
    // ';' ends the loop. The result is `a, b`.
    QString out;
    qsizetype kept = 0; // what is left once the spaces at the end go
    bool quoted = false;
    bool started = false;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw[i];
        // Spaces before the value go, but once a quote or another character has been seen, later
        // spaces are collected and judged by `kept`.
        if (!quoted && !started && c.isSpace())
            continue;
        started = true;
        // Quotes may open and close several times within a value. Moving `kept` here protects
        // spaces that stand next to a quote, so `a "b"` gives `a b`, and an empty pair of quotes
        // still marks the place where the value ends.
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
            kept = out.size();
            continue;
        }
        if (!quoted && c == QLatin1Char(';'))
            break;
        // A backslash that is the last character has nothing to escape and is taken as an ordinary
        // character, which also keeps the raw[++i] below within bounds.
        if (c != QLatin1Char('\\') || i + 1 == raw.size()) {
            out += c;
            if (quoted || !c.isSpace())
                kept = out.size();
            continue;
        }
        const QChar e = raw[++i];
        static const QString plainEscapes = QStringLiteral("\"'?\\;,=");
        // Matched by position with `controls` on the next line: 't' is at index 5 and so is the
        // tab. Adding a letter to one means adding its character at the same place in the other.
        static const QString controlEscapes = QStringLiteral("abfnrtv");
        static const char controls[] = "\a\b\f\n\r\t\v";
        if (plainEscapes.contains(e)) {
            out += e;
        } else if (const qsizetype at = controlEscapes.indexOf(e); at >= 0) {
            out += QLatin1Char(controls[at]);
        } else if (e == QLatin1Char('x') || (e >= QLatin1Char('0') && e <= QLatin1Char('7'))) {
            // `\x` takes up to four hexadecimal digits, and an octal escape up to three, of which
            // `e` is already the first. That is why `end` starts after the 'x' in one case and on
            // `e` itself in the other. `\x4e2d` gives U+4E2D, and `\101` gives 64 + 0 + 1 = 65, an
            // 'A'.
            const bool hex = e == QLatin1Char('x');
            qsizetype end = hex ? i + 1 : i;
            uint code = 0;
            bool ok = false;
            while (end < raw.size() && end - i < (hex ? 5 : 3)) {
                const int digit = QStringView(raw.mid(end, 1)).toInt(&ok, hex ? 16 : 8);
                if (!ok)
                    break;
                code = code * (hex ? 16 : 8) + uint(digit);
                ++end;
            }
            // No digit was read, which can happen only after an 'x': both characters stay as
            // written.
            if (end == (hex ? i + 1 : i)) {
                out += QLatin1Char('\\');
                out += e;
            } else {
                out += QChar(char16_t(code));
                // Left on the last digit, since the loop's own ++i then moves on to the character
                // after the escape.
                i = end - 1;
            }
        } else {
            // So `\D` stays two characters, while `\n` becomes a line feed; a backslash that is
            // meant literally before such a letter has to be doubled.
            out += QLatin1Char('\\'); // not an escape: kept as written
            out += e;
        }
        // An escaped character counts as content even when it is white space: a `\t` at the end of
        // a value survives the truncate.
        kept = out.size();
    }
    out.truncate(kept);
    // QSettings marks its own types with '@' and doubles a leading one.
    if (out.startsWith(QLatin1String("@@")))
        out.remove(0, 1);
    else if (out == QLatin1String("@Invalid()"))
        out.clear();
    // An empty result stands for an empty value. That the key was present at all shows only in the
    // hash.
    return out;
}

// The INI text as QSettings writes it and as people write it by hand. False
// for a section that is never closed, which QSettings too takes as no INI.
bool parseIni(const QString &text, Values *values)
{
    // Splitting at line feeds leaves the carriage return of a Windows line ending on each line. It
    // has to go before the test for a trailing backslash, which would otherwise miss it.
    const QStringList lines = text.split(QLatin1Char('\n'));
    QString section;
    for (qsizetype n = 0; n < lines.size(); ++n) {
        QString line = lines[n];
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // A backslash at the end of a line continues it on the next one.
        while (n + 1 < lines.size() && line.endsWith(QLatin1Char('\\'))) {
            // An odd number of backslashes at the end means the last one is unpaired and continues
            // the line; an even number is made of escaped backslashes. A value ending in `\\` is
            // therefore complete, while one ending in `\\\` takes in the next line. The outer loop
            // repeats the test on the joined line, so a value may span several lines.
            qsizetype slashes = 0;
            while (slashes < line.size() && line[line.size() - 1 - slashes] == QLatin1Char('\\'))
                ++slashes;
            if (slashes % 2 == 0)
                break;
            line.chop(1);
            QString following = lines[++n];
            if (following.endsWith(QLatin1Char('\r')))
                following.chop(1);
            line += following;
        }
        const QStringView trimmed = QStringView(line).trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';')) || trimmed.startsWith(QLatin1Char('#')))
            continue;
        if (trimmed.startsWith(QLatin1Char('['))) {
            const qsizetype close = trimmed.indexOf(QLatin1Char(']'));
            if (close < 0)
                return false;
            // Keys in [General] are stored without a section, as QSettings does: `a=1` there is
            // found under "a", not "General/a". Text after the closing bracket is ignored.
            section = trimmed.mid(1, close - 1).trimmed().toString();
            if (section.compare(QLatin1String("General"), Qt::CaseInsensitive) == 0)
                section.clear();
            continue;
        }
        // Split at the first '=', so a value may contain more of them. A line without one is
        // skipped and does not make the file malformed.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        // QSettings writes the levels of a key within a section with '\\'
        // ("1\\colour" in [lamps]); by hand they are as often written with '/'.
        QString key = QStringView(line).left(equals).trimmed().toString();
        // With both separators made alike, `1\colour` and `1/colour` in [lamps] end up as the same
        // key, "lamps/1/colour", which is the form the readers ask for.
        key.replace(QLatin1Char('\\'), QLatin1Char('/'));
        // insert() replaces an earlier value, so when a key is written twice the later one counts.
        // Keys keep their case, and the lookups are case-sensitive.
        values->insert(section.isEmpty() ? key : section + QLatin1Char('/') + key,
                       valueText(QStringView(line).mid(equals + 1)));
    }
    return true;
}

// Text that is neither a known true nor a known false word gives the fallback, the same as a
// missing key, and is not reported.
bool readBool(const Values &values, const QString &key, bool fallback)
{
    const auto found = values.constFind(key);
    if (found == values.constEnd())
        return fallback;
    const QString text = found->trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1") || text == QLatin1String("yes"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0") || text == QLatin1String("no"))
        return false;
    return fallback;
}

// A number outside low to high is not clamped but replaced by the fallback: with a range of 1 to
// 100 and a fallback of 10, both 0 and 150 give 10. A missing key yields empty text, which fails
// toInt() and takes the same way.
int readInt(const Values &values, const QString &key, int fallback, int low, int high)
{
    bool ok = false;
    const int value = values.value(key).trimmed().toInt(&ok);
    return ok && value >= low && value <= high ? value : fallback;
}

bool readBool(const Values &values, const char *key, bool fallback)
{
    return readBool(values, QLatin1String(key), fallback);
}

int readInt(const Values &values, const char *key, int fallback, int low, int high)
{
    return readInt(values, QLatin1String(key), fallback, low, high);
}

// The fallback stands in for a missing key only. A key written with nothing after the '=' gives
// empty text, even where the fallback is not empty.
QString readText(const Values &values, const char *key, const QString &fallback = {})
{
    return values.value(QLatin1String(key), fallback);
}

// Tells a missing key (nullopt) from one with an empty value, which values.value() alone cannot
// do. readLamps() and readMachines() need the difference to choose their messages.
std::optional<QString> optionalValue(const Values &values, const QString &key)
{
    const auto found = values.constFind(key);
    return found == values.constEnd() ? std::nullopt : std::optional<QString>(*found);
}

// A lamp's key ("lamps/1/colour" under the group given).
std::optional<QString> lampValue(const Values &values, const QString &lampsGroup, int number, const char *field)
{
    return optionalValue(values, QStringLiteral("%1/%2/%3").arg(lampsGroup).arg(number).arg(QLatin1String(field)));
}

// A region written as four numbers that does not lie within the picture.
bool outsidePicture(const QRectF &region)
{
    // Of RegionJudge's reasons, the one left for a region with a size.
    return region.width() > 1e-6 && region.height() > 1e-6 && !RegionJudge::problem(region, QString()).isEmpty();
}

// The stack light's lamps of a `lamps` group ("lamps", or a machine's
// "machines/N/lamps"); an entry that cannot be used is left out and said in
// *problems, with what the user may write instead. With keepOutside a lamp
// whose region lies outside the picture is kept as written: a machine with
// one does not run at all, and its entry stays whole in the file.
std::vector<StackLamp> readLamps(const Values &values, const QString &lampsGroup, const QString &regionsGroup,
                                 bool keepOutside, QStringList *problems)
{
    // Works through entries 1 to size and appends the usable ones, so after a skipped entry a
    // lamp's place in the result is no longer its number in the file. Messages use the number from
    // the file.
    std::vector<StackLamp> lamps;
    // Without a size there are no lamps and no message, which is the state of a file saved without
    // lamps: writeLamps() writes nothing for an empty list.
    const auto sizeText = values.constFind(lampsGroup + QStringLiteral("/size"));
    if (sizeText == values.constEnd())
        return lamps;
    bool ok = false;
    int size = sizeText->trimmed().toInt(&ok);
    if (!ok || size < 0) {
        problems->append(
            QCoreApplication::translate("Settings", "%1/size 的值 “%2” 不是灯的个数。").arg(lampsGroup, *sizeText));
        return lamps;
    }
    // Here the value is cut to the limit instead of falling back, so the first maxLamps entries
    // remain in use and the message names the first one that does not.
    if (size > Settings::maxLamps) {
        problems->append(
            QCoreApplication::translate("Settings", "设置了 %1 个灯，最多只能有 %2 个：第 %3 个及以后的灯未使用。")
                .arg(size)
                .arg(Settings::maxLamps)
                .arg(Settings::maxLamps + 1));
        size = Settings::maxLamps;
    }
    // QSettings numbers array entries in the file from 1, although setArrayIndex() counts from 0.
    for (int n = 1; n <= size; ++n) {
        const std::optional<QString> colourText = lampValue(values, lampsGroup, n, "colour");
        // The colour comes first because the rest depends on it: the lamp's name in messages and
        // the values that StackLamp::ofColour() starts from.
        if (!colourText) {
            problems->append(
                QCoreApplication::translate("Settings", "第 %1 个灯没有设置颜色（%2/%1/colour），这个灯未使用。")
                    .arg(n)
                    .arg(lampsGroup));
            continue;
        }
        const std::optional<LampColour> colour = colourFromName(*colourText);
        if (!colour) {
            problems->append(QCoreApplication::translate("Settings", "第 %1 个灯的颜色 “%2” 无法识别（可写 red、amber 或 "
                                                                     "yellow、green、blue、white），这个灯未使用。")
                                 .arg(n)
                                 .arg(*colourText));
            continue;
        }
        const QString name = RegionJudge::lampName(n, *colour);
        // A missing region is read as empty text and becomes a null rectangle. outsidePicture()
        // requires a width and a height, so keepOutside does not save such a lamp from being left
        // out when RegionJudge objects to it.
        StackLamp lamp = StackLamp::ofColour(*colour, Settings::parseRegion(lampValue(values, lampsGroup, n, "region").value_or(QString())));
        if (const QString problem = RegionJudge::problem(lamp.region, name);
            !problem.isEmpty() && !(keepOutside && outsidePicture(lamp.region))) {
            //: A lamp's region cannot be used: the reason, then what becomes of the lamp.
            problems->append(QCoreApplication::translate("Settings", "%1这个灯未使用。").arg(problem));
            continue;
        }
        // Optional: without the key, the lamp keeps the meaning ofColour() gave it. An unknown
        // word keeps that meaning too and is reported, but does not cost the lamp.
        if (const std::optional<QString> meaningText = lampValue(values, lampsGroup, n, "meaning")) {
            if (const std::optional<LampMeaning> meaning = meaningFromName(*meaningText))
                lamp.meaning = *meaning;
            else
                problems->append(QCoreApplication::translate("Settings", "%1的含义 “%2” 无法识别（可写 fault、warning、"
                                                                         "running、attention、info），按颜色取 “%3”。")
                                     .arg(name, *meaningText, meaningName(lamp.meaning)));
        }
        // The same words as in readBool(). Other text leaves the alarm as ofColour() set it,
        // without a message.
        if (const std::optional<QString> alarmText = lampValue(values, lampsGroup, n, "alarm")) {
            const QString text = alarmText->trimmed().toLower();
            if (text == QLatin1String("true") || text == QLatin1String("1") || text == QLatin1String("yes"))
                lamp.alarm = true;
            else if (text == QLatin1String("false") || text == QLatin1String("0") || text == QLatin1String("no"))
                lamp.alarm = false;
        }
        lamps.push_back(lamp);
    }
    // The entries were there but none could be used, so the judging falls back to the two plain
    // regions. The user is told, since the file seems to say otherwise. A size of 0 is a
    // deliberate choice and gets no message.
    if (lamps.empty() && size > 0)
        problems->append(QCoreApplication::translate(
                             "Settings", "没有可用的灯：程序按 %1/green 和 %1/red 的绿灯、红灯区域判断。")
                             .arg(regionsGroup));
    return lamps;
}

// How the lamps are judged: the keys of a `regions` and a `lamps` group,
// the station's own or a machine's. The keys of regions written as four
// numbers that lie outside the picture are listed in `outside`.
struct LampSetup
{
    // These initial values are also the fallbacks readLampSetup() passes when a key is missing or
    // out of range.
    bool enabled = false;
    QRectF green;
    QRectF red;
    int percent = 10;
    int steps = 2;
    bool follow = false;
    std::vector<StackLamp> lamps;
    QStringList outside;
};

// `group` is empty for the station's own keys or "machines/N/" with its trailing slash for a
// machine, giving "regions/green" or "machines/2/regions/green". `forMachine` becomes
// readLamps()'s keepOutside: a machine's lamp outside the picture is kept and also listed in
// `outside`, while the station's is dropped with a message.
LampSetup readLampSetup(const Values &values, const QString &group, bool forMachine, QStringList *problems)
{
    const QString regions = group + QStringLiteral("regions");
    const QString lampsGroup = group + QStringLiteral("lamps");
    LampSetup setup;
    setup.enabled = readBool(values, regions + QStringLiteral("/enabled"), setup.enabled);
    setup.green = Settings::parseRegion(values.value(regions + QStringLiteral("/green")));
    setup.red = Settings::parseRegion(values.value(regions + QStringLiteral("/red")));
    setup.percent = readInt(values, regions + QStringLiteral("/percent"), setup.percent, 1, 100);
    setup.steps = readInt(values, regions + QStringLiteral("/steps"), setup.steps, 1, 100);
    setup.follow = readBool(values, regions + QStringLiteral("/follow"), setup.follow);
    setup.lamps = readLamps(values, lampsGroup, regions, forMachine, problems);
    // The rectangle stays in the setup as written. Listing its key leaves it to the caller to
    // decide what an impossible region means.
    if (outsidePicture(setup.green))
        setup.outside.append(regions + QStringLiteral("/green"));
    if (outsidePicture(setup.red))
        setup.outside.append(regions + QStringLiteral("/red"));
    for (std::size_t i = 0; i < setup.lamps.size(); ++i)
        if (outsidePicture(setup.lamps[i].region))
            setup.outside.append(QStringLiteral("%1/%2/region").arg(lampsGroup).arg(i + 1));
    return setup;
}

// What the file at a path holds, as far as it can be read.
struct Contents
{
    // The states lead to different handling: Missing gives defaults without a message, NoFile
    // gives a message but leaves the path alone, and Unreadable and Malformed may have the file
    // moved aside. `problem` is filled for NoFile and Unreadable, the two whose message quotes a
    // reason.
    enum class State { Missing, NoFile, Unreadable, Malformed, Read } state = State::Missing;
    QString problem; // why it could not be read
    Values values;
};

Contents readFile(const QString &path)
{
    Contents contents;
    const QFileInfo info(path);
    // A settings file that does not exist yet is the normal first start, so the state stays
    // Missing and there is no problem text.
    if (!info.exists())
        return contents;
    if (!info.isFile()) {
        // Not opened: a pipe would wait for a writer.
        contents.state = Contents::State::NoFile;
        contents.problem = QCoreApplication::translate("Settings", "这不是一个普通文件");
        return contents;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        contents.state = Contents::State::Unreadable;
        contents.problem = file.errorString();
        return contents;
    }
    // Asking for one byte more than the limit tells a file of exactly 4 MiB, which is accepted,
    // from a larger one, without reading the larger one whole.
    const QByteArray bytes = file.read(largestFile + 1);
    if (bytes.size() > largestFile) {
        contents.state = Contents::State::Malformed;
        return contents;
    }
    const std::optional<QString> text = decodedText(bytes);
    // An empty file parses without a value and counts as Read, so it yields the defaults and is
    // not moved aside. After a failed parse `values` may be partly filled; read() returns before
    // using it.
    contents.state = text && parseIni(*text, &contents.values) ? Contents::State::Read : Contents::State::Malformed;
    return contents;
}

// Renames without ever replacing a file that is there already.
bool renameKeeping(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
#ifdef Q_OS_LINUX
    // RENAME_NOREPLACE has the kernel check and rename in one step, failing with EEXIST if the
    // target is there. EINVAL (the file system does not support the flag) and ENOSYS (the kernel
    // lacks the call) lead to the fallback below; other errors are final.
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
#endif
    // A file system that cannot promise it: checked just before.
    if (QFileInfo::exists(to)) {
        // Set by hand because moveAside() reads errno to decide whether another name is worth
        // trying.
        errno = EEXIST;
        return false;
    }
    return std::rename(source.constData(), target.constData()) == 0;
}

// Moves an unreadable settings file out of the way, beside itself under a
// name with the time; an empty name when that failed.
QString moveAside(const QString &path)
{
    const QString stem = path + QStringLiteral(".unreadable-")
                         + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // A name already taken, for example by a second file moved within the same second, leads to
    // "-2", "-3" and so on up to "-100".
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const QString aside = attempt == 1 ? stem : stem + QStringLiteral("-%1").arg(attempt);
        if (renameKeeping(path, aside)) {
            qCWarning(lcSettings).noquote() << "unreadable settings file moved to" << aside;
            return aside;
        }
        // With other errors, such as a folder that may not be written to, a different name would
        // fail in the same way.
        if (errno != EEXIST)
            break;
    }
    qCWarning(lcSettings).noquote() << "unreadable settings file" << path
                                    << "could not be moved aside:" << qt_error_string(errno);
    return {};
}


// The numbers of the `machines` array that hold any key, in order: a file
// edited by hand may skip one or hold more than its size says.
QList<int> machineNumbers(const Values &values)
{
    // "machines/3/camera/name" leaves "3/camera/name", whose part before the slash gives 3.
    // "machines/size" has no further slash and gives 0, which is not a machine. A machine has
    // several keys, hence the test for numbers already found.
    QList<int> numbers;
    const QString array = QStringLiteral("machines/");
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        if (!it.key().startsWith(array))
            continue;
        const QStringView rest = QStringView(it.key()).mid(array.size());
        const qsizetype slash = rest.indexOf(QLatin1Char('/'));
        bool ok = false;
        const int number = slash > 0 ? rest.left(slash).toInt(&ok) : 0;
        if (ok && number >= 1 && !numbers.contains(number))
            numbers.append(number);
    }
    // The hash hands out its keys in no useful order, and the order of machines matters:
    // MachineList lets the earlier entry win when two conflict.
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// The machine entries as written, each with what the reader found wrong with
// it; the checks that compare machines are MachineList's. Credentials written
// into a camera's address are taken out of it into username and password
// (*credentialsMoved then says the file should be written again).
std::vector<Machine> readMachines(const Values &values, QStringList *problems, bool *credentialsMoved)
{
    // An empty result means that the station-wide camera, region and lamp keys describe the one
    // machine. The entries found in the file decide what is read; size is used to detect a
    // mismatch, except that a missing, zero or invalid size turns the entries off.
    std::vector<Machine> machines;
    const std::optional<QString> sizeText = optionalValue(values, QStringLiteral("machines/size"));
    const QList<int> numbers = machineNumbers(values);
    bool ok = false;
    const int size = sizeText ? sizeText->trimmed().toInt(&ok) : 0;
    if (sizeText && (!ok || size < 0)) {
        problems->append(QCoreApplication::translate("Settings", "machines/size 的值 “%1” 不是机器的台数：按 camera/、"
                                                                 "regions/ 和 lamps/ 的设置监视一台机器。")
                             .arg(*sizeText));
        return machines;
    }
    // A written size of 0 switches the entries off without a message. Entries with no size at all
    // look like a slip in hand editing and are reported.
    if (size == 0) {
        if (!sizeText && !numbers.isEmpty())
            problems->append(QCoreApplication::translate("Settings", "文件中有 machines/ 下的机器设置，却没有 "
                                                                     "machines/size：这些设置未使用，按 camera/、"
                                                                     "regions/ 和 lamps/ 的设置监视一台机器。"));
        return machines;
    }
    // Both tests are needed: with size 3 and entries 1, 2 and 4 the count agrees, but the last
    // number does not. All three entries are then used, and the message lists them.
    if (numbers.size() != size || (!numbers.isEmpty() && numbers.back() != size)) {
        QStringList written;
        for (const int n : numbers)
            written.append(QString::number(n));
        problems->append(QCoreApplication::translate("Settings", "machines/size 为 %1，文件中的机器设置却是第 %2 台"
                                                                 "（共 %3 台）：按文件中的这些机器设置监视。")
                             .arg(size)
                             .arg(written.isEmpty() ? QStringLiteral("0") : written.join(QStringLiteral("、")))
                             .arg(numbers.size()));
    }
    // `n` remains the number from the file, gaps included, so messages and keys such as
    // machines/4/name point to what the user sees there.
    for (const int n : numbers) {
        const QString group = QStringLiteral("machines/%1/").arg(n);
        const auto text = [&](const char *key) { return values.value(group + QLatin1String(key)); };
        Machine m;
        m.number = n;
        m.name = ShownText::clean(text("name"));
        m.camera.name = text("camera/name");
        m.camera.url = text("camera/url").trimmed();
        m.camera.id = text("camera/id");
        m.camera.format = text("camera/format");
        m.camera.username = text("camera/username");
        m.camera.password = text("camera/password");
        const QString who = MachineList::entryName(n, m.name);

        const CameraAddress address(m.camera.url);
        if (address.isAddress() && (!address.user().isEmpty() || !address.password().isEmpty())) {
            // The password is kept where the file is readable by its owner
            // only and never shown; an address is shown and logged.
            m.camera.username = address.user();
            // An address with a user name but no password keeps the one read from camera/password
            // above.
            if (!address.password().isEmpty())
                m.camera.password = address.password();
            // Taken out before the log line and the message below are built, since both show the
            // address. Only the settings in memory change here; the file still holds the old
            // address until the caller saves.
            m.camera.url = address.withoutLogin();
            *credentialsMoved = true;
            qCInfo(lcSettings).noquote() << "credentials in the address of machine" << n << "moved to"
                                         << group + QStringLiteral("camera/username and password;")
                                         << "the address is now" << m.camera.displayName();
            problems->append(QCoreApplication::translate("Settings", "%1的摄像头地址中写有用户名和密码：已改存到 "
                                                                     "%2camera/username 和 %2camera/password，"
                                                                     "地址改为 “%3”。")
                                 .arg(who, group, m.camera.displayName()));
        }

        QStringList lampProblems;
        // Lamp problems are gathered separately so that the machine's name can be put before each
        // of them.
        const LampSetup setup = readLampSetup(values, group, true, &lampProblems);
        for (const QString &problem : std::as_const(lampProblems))
            //: A machine's name, then what is wrong with its lamps.
            problems->append(QCoreApplication::translate("Settings", "%1：%2").arg(who, problem));
        m.regionsEnabled = setup.enabled;
        m.greenRegion = setup.green;
        m.redRegion = setup.red;
        m.regionsPercent = setup.percent;
        m.regionsSteps = setup.steps;
        m.regionsFollow = setup.follow;
        m.lamps = setup.lamps;
        // A region outside the picture becomes a read fault, on which MachineList::of() leaves the
        // machine out. The entry itself stays in the returned list, so the next save writes it
        // back with the region as the user wrote it.
        for (const QString &key : setup.outside)
            m.readFaults.append(QCoreApplication::translate("Settings", "区域 %1 超出画面（各值为画面宽高的比例，"
                                                                        "须在 0 到 1 之间）")
                                    .arg(key));
        machines.push_back(std::move(m));
    }
    return machines;
}

// Decides whether save() restricts the file to its owner. A new secret in the settings has to be
// added here, or a file holding only that secret keeps the default permissions.
bool holdsPassword(const StationSettings &s)
{
    return !s.mqttPassword.isEmpty()
           || std::any_of(s.machines.begin(), s.machines.end(),
                          [](const Machine &m) { return !m.camera.password.isEmpty(); });
}

// A `lamps` array in the group QSettings is in (the station's or a machine's).
void writeLamps(QSettings &ini, const std::vector<StackLamp> &lamps)
{
    // No "lamps/size" is written for an empty list, and readLamps() takes the missing size as no
    // lamps.
    if (lamps.empty())
        return;
    ini.beginWriteArray(QStringLiteral("lamps"), int(lamps.size()));
    for (std::size_t i = 0; i < lamps.size(); ++i) {
        const StackLamp &lamp = lamps[i];
        ini.setArrayIndex(int(i));
        ini.setValue(QStringLiteral("colour"), colourName(lamp.colour));
        // The commas make QSettings put the text in quotes; valueText() takes them off again, so
        // parseRegion() gets the four numbers back.
        ini.setValue(QStringLiteral("region"), Settings::regionText(lamp.region));
        ini.setValue(QStringLiteral("meaning"), meaningName(lamp.meaning));
        ini.setValue(QStringLiteral("alarm"), lamp.alarm);
    }
    ini.endArray();
}

} // namespace

QString languageName(UiLanguage language)
{
    switch (language) {
    case UiLanguage::Chinese: return QStringLiteral("zh");
    case UiLanguage::English: return QStringLiteral("en");
    case UiLanguage::System: return QStringLiteral("system");
    }
    // Reached only for a value outside the enumeration, such as one made by a cast. There is no
    // default case, so the compiler can warn when a new language is not handled.
    return {};
}

// Tries the names languageName() gives, so reading and writing cannot drift apart, but a new
// language has to be added to this list too. Case and outer spaces do not matter: " EN " is
// English.
std::optional<UiLanguage> languageFromName(QStringView name)
{
    const QStringView trimmed = name.trimmed();
    for (const UiLanguage language : {UiLanguage::Chinese, UiLanguage::English, UiLanguage::System})
        if (trimmed.compare(languageName(language), Qt::CaseInsensitive) == 0)
            return language;
    return std::nullopt;
}

Settings::Settings(QString path)
    : m_path(std::move(path))
{
}

QString Settings::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/lampwatch/lampwatch.conf");
}

QRectF Settings::parseRegion(const QString &text)
{
    QString plain = text.trimmed();
    // valueText() has removed the file's own quotes by now; this accepts text that still carries a
    // pair.
    if (plain.size() >= 2 && plain.startsWith(QLatin1Char('"')) && plain.endsWith(QLatin1Char('"')))
        plain = plain.mid(1, plain.size() - 2);
    const QStringList parts = plain.split(QLatin1Char(','));
    if (parts.size() != 4)
        return {};
    double v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = parts[i].trimmed().toDouble(&ok);
        if (!ok)
            return {};
    }
    return QRectF(v[0], v[1], v[2], v[3]);
}

// The counterpart of parseRegion(): a rectangle with neither width nor height becomes empty text,
// which reads back as a null one. Numbers keep six significant digits, so 0.123456789 is written
// as 0.123457. arg() formats them with a decimal point in any locale; a decimal comma would break
// the split into four parts.
QString Settings::regionText(const QRectF &region)
{
    if (region.isNull())
        return {};
    return QStringLiteral("%1,%2,%3,%4")
        .arg(region.x(), 0, 'g', 6)
        .arg(region.y(), 0, 'g', 6)
        .arg(region.width(), 0, 'g', 6)
        .arg(region.height(), 0, 'g', 6);
}

// May rename the file: one that cannot be read or parsed is moved aside. When *needsWriting comes
// back true, a login was moved out of a camera address in memory, and the caller should save so
// that the file no longer holds it there.
StationSettings Settings::load(QString *error, bool *needsWriting) const
{
    return read(error, true, needsWriting);
}

// Leaves the file as it is in every case, for a caller that must not change it. Logins are still
// taken out of the addresses in the returned settings.
StationSettings Settings::loadReadOnly(QString *error) const
{
    return read(error, false, nullptr);
}

StationSettings Settings::read(QString *error, bool moveUnreadableAside, bool *needsWriting) const
{
    // Set before the first return, so the caller never sees a value left from before when the file
    // is missing or unreadable.
    if (needsWriting)
        *needsWriting = false;
    // Starts with the defaults, which the early returns hand out unchanged and the readers below
    // take as their fallbacks.
    StationSettings s;
    const Contents contents = readFile(m_path);
    const auto tell = [error](const QString &message) {
        if (error)
            *error = message;
    };
    switch (contents.state) {
    case Contents::State::Missing:
        return s;
    // Not moved aside even when that is allowed: the path names a folder, a pipe or the like
    // rather than a damaged settings file.
    case Contents::State::NoFile:
        tell(tr("无法读取设置文件 “%1”：%2。程序使用默认设置。").arg(m_path, contents.problem));
        return s;
    case Contents::State::Unreadable:
    case Contents::State::Malformed: {
        const QString why = contents.state == Contents::State::Unreadable
                                ? tr("无法读取设置文件 “%1”：%2").arg(m_path, contents.problem)
                                : tr("设置文件 “%1” 格式有误，无法读取").arg(m_path);
        if (!moveUnreadableAside) {
            tell(tr("%1。程序使用默认设置，没有改动这个文件。").arg(why));
            return s;
        }
        // Kept for the user to look at or mend; the next save would
        // replace it otherwise.
        const QString aside = moveAside(m_path);
        // The two messages differ in what they tell the user about the file: still in its place
        // and not to be overwritten, or found under the new name.
        if (aside.isEmpty())
            tell(tr("%1，也无法把它移到一旁保存。程序使用默认设置，不会覆盖这个文件。").arg(why));
        else
            tell(tr("%1。原文件已移到 “%2” 保存。程序使用默认设置。").arg(why, aside));
        return s;
    }
    case Contents::State::Read:
        break;
    }

    const Values &ini = contents.values;
    s.cameraName = readText(ini, "camera/name");
    s.cameraId = readText(ini, "camera/id");
    s.cameraFormat = readText(ini, "camera/format");
    s.cameraStartTimeoutS = readInt(ini, "camera/start_timeout", s.cameraStartTimeoutS, 1, 3600);
    s.resume = readBool(ini, "monitor/resume", s.resume);
    s.autostart = readBool(ini, "desktop/autostart", s.autostart);
    s.notifications = readBool(ini, "desktop/notifications", s.notifications);
    // An unknown language keeps the default and is only logged, unlike lamp and machine problems,
    // which reach the caller's message.
    if (const auto found = ini.constFind(QStringLiteral("desktop/language")); found != ini.constEnd()) {
        if (const auto language = languageFromName(*found))
            s.language = *language;
        else
            qCWarning(lcSettings, "desktop/language \"%s\" is not zh, en or system: the interface stays %s",
                      qUtf8Printable(*found), qUtf8Printable(languageName(s.language)));
    }
    s.journalFolder = readText(ini, "journal/folder");
    s.pictures = readBool(ini, "journal/pictures", s.pictures);
    s.keepPicturesDays = readInt(ini, "journal/keep_pictures_days", s.keepPicturesDays, 1, 3650);
    s.maxPicturesMb = readInt(ini, "journal/max_pictures_mb", s.maxPicturesMb, 1, 1000000);
    QStringList lampProblems;
    const LampSetup setup = readLampSetup(ini, QString(), false, &lampProblems);
    s.regionsEnabled = setup.enabled;
    s.greenRegion = setup.green;
    s.redRegion = setup.red;
    s.regionsPercent = setup.percent;
    s.regionsSteps = setup.steps;
    s.regionsFollow = setup.follow;
    s.lamps = setup.lamps;
    s.mqttEnabled = readBool(ini, "mqtt/enabled", s.mqttEnabled);
    s.mqttHost = readText(ini, "mqtt/host", s.mqttHost);
    s.mqttTls = readBool(ini, "mqtt/tls", s.mqttTls);
    // mqtt/tls has to be read before this line: the default port depends on it, 8883 with TLS and
    // 1883 without. A valid port in the file takes precedence over both.
    s.mqttPort = readInt(ini, "mqtt/port", s.mqttTls ? 8883 : 1883, 1, 65535);
    s.mqttCaFile = readText(ini, "mqtt/ca_file");
    s.mqttUsername = readText(ini, "mqtt/username");
    s.mqttPassword = readText(ini, "mqtt/password");
    s.mqttStation = ShownText::clean(readText(ini, "mqtt/station"));
    s.mqttPrefix = readText(ini, "mqtt/prefix", s.mqttPrefix);
    s.mqttDiscovery = readBool(ini, "mqtt/discovery", s.mqttDiscovery);
    s.mqttCommands = readBool(ini, "mqtt/commands", s.mqttCommands);
    s.mqttRemoteShelve = readBool(ini, "mqtt/remote_shelve", s.mqttRemoteShelve);
    s.alarmAcknowledge = readBool(ini, "alarm/acknowledge", s.alarmAcknowledge);
    s.alarmRepeatS = readInt(ini, "alarm/repeat_s", s.alarmRepeatS, 0, 3600);
    // 1 to 9 seconds count as no repeating: 5 becomes 0, while 10 stays. A value above 3600 has
    // already been replaced by the default in readInt().
    if (s.alarmRepeatS > 0 && s.alarmRepeatS < 10)
        s.alarmRepeatS = 0;
    s.alarmMaxShelveMin = readInt(ini, "alarm/max_shelve_min", s.alarmMaxShelveMin, 1, 24 * 60);
    s.alarmLastBy = readText(ini, "alarm/last_by");
    QStringList machineProblems;
    bool credentialsMoved = false;
    s.machines = readMachines(ini, &machineProblems, &credentialsMoved);
    if (needsWriting)
        *needsWriting = credentialsMoved;
    // Run for its messages alone; the checked list is discarded. s.machines keeps the entries that
    // cannot run as well, otherwise the next save would delete them from the file.
    MachineList::of(s, &machineProblems);
    QStringList messages;
    if (!lampProblems.isEmpty())
        messages.append(tr("设置文件 “%1” 中的指示灯设置有误：\n%2").arg(m_path, lampProblems.join(QLatin1Char('\n'))));
    if (!machineProblems.isEmpty())
        messages.append(
            tr("设置文件 “%1” 中的机器设置：\n%2").arg(m_path, machineProblems.join(QLatin1Char('\n'))));
    // Here *error carries warnings about settings that were loaded, so a text in it does not mean
    // that defaults are in use. Without an `error` the warnings go to the log instead of being
    // lost.
    if (!messages.isEmpty()) {
        const QString message = messages.join(QStringLiteral("\n\n"));
        if (error)
            *error = message;
        else
            qCWarning(lcSettings).noquote() << message;
    }
    return s;
}

bool Settings::save(const StationSettings &s, QString *error) const
{
    // The folder may not exist before the first save, and neither the temporary file nor the
    // rename would create it.
    const QFileInfo info(m_path);
    if (!QDir().mkpath(info.absolutePath())) {
        if (error)
            *error = tr("无法创建设置文件夹 “%1”。").arg(info.absolutePath());
        return false;
    }
    // A file the program could not read is the user's, not the program's:
    // it is moved aside rather than replaced.
    const Contents present = readFile(m_path);
    // Looked at again at the time of saving: the file may have been damaged since it was loaded,
    // or loadReadOnly() may have left a malformed one in place.
    if (present.state == Contents::State::Unreadable || present.state == Contents::State::Malformed) {
        if (moveAside(m_path).isEmpty()) {
            if (error)
                *error = tr("设置文件 “%1” 无法读取，也无法移到一旁保存：设置没有写入，以免覆盖它。").arg(m_path);
            return false;
        }
    }
    // QSettings writes into the temporary file; the rename then replaces the
    // settings file in one step, so no reader ever sees half a file.
    const QString temporary = m_path + QStringLiteral(".new");
    // A file left by an interrupted save would bring its old permissions along; a newly created
    // one starts from the defaults.
    QFile::remove(temporary);
    {
        // Created empty in a block of its own, so that the permissions are set and the file is
        // closed before QSettings opens it.
        QFile create(temporary);
        if (!create.open(QIODevice::WriteOnly)) {
            if (error)
                *error = tr("无法写入设置文件 “%1”：%2。").arg(m_path, create.errorString());
            return false;
        }
        // Before anything is written: a password is never readable by others.
        if (holdsPassword(s))
            create.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    {
        // The block ends the QSettings object before the rename, so it has nothing left to write
        // to the temporary path afterwards.
        QSettings ini(temporary, QSettings::IniFormat);
        ini.setValue(QStringLiteral("camera/name"), s.cameraName);
        ini.setValue(QStringLiteral("camera/id"), s.cameraId);
        ini.setValue(QStringLiteral("camera/format"), s.cameraFormat);
        ini.setValue(QStringLiteral("camera/start_timeout"), s.cameraStartTimeoutS);
        ini.setValue(QStringLiteral("monitor/resume"), s.resume);
        ini.setValue(QStringLiteral("desktop/autostart"), s.autostart);
        ini.setValue(QStringLiteral("desktop/notifications"), s.notifications);
        ini.setValue(QStringLiteral("desktop/language"), languageName(s.language));
        ini.setValue(QStringLiteral("journal/folder"), s.journalFolder);
        ini.setValue(QStringLiteral("journal/pictures"), s.pictures);
        ini.setValue(QStringLiteral("journal/keep_pictures_days"), s.keepPicturesDays);
        ini.setValue(QStringLiteral("journal/max_pictures_mb"), s.maxPicturesMb);
        ini.setValue(QStringLiteral("regions/enabled"), s.regionsEnabled);
        ini.setValue(QStringLiteral("regions/green"), regionText(s.greenRegion));
        ini.setValue(QStringLiteral("regions/red"), regionText(s.redRegion));
        ini.setValue(QStringLiteral("regions/percent"), s.regionsPercent);
        ini.setValue(QStringLiteral("regions/steps"), s.regionsSteps);
        // Written where it is on: a file without it is as it was before.
        if (s.regionsFollow)
            ini.setValue(QStringLiteral("regions/follow"), true);
        else
            ini.remove(QStringLiteral("regions/follow"));
        // Without lamps the file stays as it was before stack lights.
        writeLamps(ini, s.lamps);
        // Without machines, as it was before them.
        if (!s.machines.empty()) {
            // Entries are numbered anew by their position, and Machine::number is not consulted:
            // machines read as 1, 2 and 4 are written as 1, 2 and 3 with a size of 3, which
            // settles the mismatch readMachines() reported.
            ini.beginWriteArray(QStringLiteral("machines"), int(s.machines.size()));
            for (std::size_t i = 0; i < s.machines.size(); ++i) {
                const Machine &m = s.machines[i];
                ini.setArrayIndex(int(i));
                ini.setValue(QStringLiteral("name"), m.name);
                // Empty values are left out. They read back as empty text either way, and a
                // machine has either a local camera or an address, so its entry stays short.
                const auto setIfAny = [&ini](const char *key, const QString &value) {
                    if (!value.isEmpty())
                        ini.setValue(QLatin1String(key), value);
                };
                setIfAny("camera/name", m.camera.name);
                // Stripped again here, in case the address in memory came from somewhere other
                // than readMachines(). The login has its own two keys below.
                setIfAny("camera/url", MachineCamera::withoutCredentials(m.camera.url));
                setIfAny("camera/id", m.camera.id);
                setIfAny("camera/format", m.camera.format);
                setIfAny("camera/username", m.camera.username);
                setIfAny("camera/password", m.camera.password);
                ini.setValue(QStringLiteral("regions/enabled"), m.regionsEnabled);
                ini.setValue(QStringLiteral("regions/green"), regionText(m.greenRegion));
                ini.setValue(QStringLiteral("regions/red"), regionText(m.redRegion));
                ini.setValue(QStringLiteral("regions/percent"), m.regionsPercent);
                ini.setValue(QStringLiteral("regions/steps"), m.regionsSteps);
                if (m.regionsFollow)
                    ini.setValue(QStringLiteral("regions/follow"), true);
                // Inside the machines array the same helper writes under "machines/N/lamps", the
                // group readLampSetup() builds for a machine.
                writeLamps(ini, m.lamps);
            }
            ini.endArray();
        }
        ini.setValue(QStringLiteral("mqtt/enabled"), s.mqttEnabled);
        ini.setValue(QStringLiteral("mqtt/host"), s.mqttHost);
        // Written even when it equals the default, so a later change of mqtt/tls by hand leaves
        // the port at this number.
        ini.setValue(QStringLiteral("mqtt/port"), s.mqttPort);
        ini.setValue(QStringLiteral("mqtt/tls"), s.mqttTls);
        ini.setValue(QStringLiteral("mqtt/ca_file"), s.mqttCaFile);
        ini.setValue(QStringLiteral("mqtt/username"), s.mqttUsername);
        ini.setValue(QStringLiteral("mqtt/password"), s.mqttPassword);
        ini.setValue(QStringLiteral("mqtt/station"), s.mqttStation);
        ini.setValue(QStringLiteral("mqtt/prefix"), s.mqttPrefix);
        ini.setValue(QStringLiteral("mqtt/discovery"), s.mqttDiscovery);
        ini.setValue(QStringLiteral("mqtt/commands"), s.mqttCommands);
        ini.setValue(QStringLiteral("mqtt/remote_shelve"), s.mqttRemoteShelve);
        ini.setValue(QStringLiteral("alarm/acknowledge"), s.alarmAcknowledge);
        ini.setValue(QStringLiteral("alarm/repeat_s"), s.alarmRepeatS);
        ini.setValue(QStringLiteral("alarm/max_shelve_min"), s.alarmMaxShelveMin);
        ini.setValue(QStringLiteral("alarm/last_by"), s.alarmLastBy);
        // Writes now, while the result can still be checked. Left to the destructor, a full disk
        // would go unnoticed and an incomplete file would replace the good one.
        ini.sync();
        if (ini.status() != QSettings::NoError) {
            QFile::remove(temporary);
            if (error)
                *error = tr("无法写入设置文件 “%1”。").arg(m_path);
            return false;
        }
    }
    // Set a second time because QSettings may have replaced the file rather than filled the one
    // created above, and before the rename, so the settings file appears under its name with these
    // permissions already in place.
    if (holdsPassword(s))
        QFile::setPermissions(temporary, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The temporary file lies beside the settings file and so normally on the same file system,
    // which rename() needs. If it fails, the temporary file is removed, since it may hold
    // passwords, and whatever stood at the settings path stays there.
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(m_path).constData()) != 0) {
        QFile::remove(temporary);
        if (error)
            *error = tr("无法写入设置文件 “%1”。").arg(m_path);
        return false;
    }
    return true;
}

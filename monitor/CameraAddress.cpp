#include "monitor/CameraAddress.h"

#include <QHash>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

namespace {

QString decoded(const QString &text)
{
    return QUrl::fromPercentEncoding(text.toUtf8());
}

const QString kMask = QStringLiteral("***");

} // namespace

CameraAddress::CameraAddress(const QString &text)
    : m_text(text.trimmed())
{
    static const QRegularExpression schemeForm(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*$"));
    const qsizetype separator = m_text.indexOf(QLatin1String("://"));
    if (separator <= 0 || !schemeForm.match(m_text.left(separator)).hasMatch())
        return;
    m_isAddress = true;
    m_scheme = m_text.left(separator);
    const qsizetype start = separator + 3;
    qsizetype end = start;
    while (end < m_text.size() && m_text[end] != u'/' && m_text[end] != u'?' && m_text[end] != u'#')
        ++end;
    m_restAt = end;
    // An '@' after the authority: a password with a raw '/', '?' or '#'
    // (admin:pa/ss@host) reads as a host and a path. Which part is secret
    // cannot be known.
    m_strayAt = m_text.indexOf(u'@', end) >= 0;
    const QString authority = m_text.mid(start, end - start);
    const qsizetype at = authority.lastIndexOf(u'@');
    m_hasLogin = at >= 0;
    m_login = m_hasLogin ? authority.left(at) : QString();
    m_hostPort = authority.mid(at + 1);
}

QString CameraAddress::masked(const QString &text)
{
    return CameraAddress(text).shown();
}

bool CameraAddress::isSecretName(const QString &name)
{
    QString plain;
    for (const QChar c : decoded(name).toLower())
        if (c.isLetterOrNumber())
            plain += c;
    static const QStringList whole{QStringLiteral("p"), QStringLiteral("pw"), QStringLiteral("sig")};
    static const QStringList parts{QStringLiteral("pas"),   QStringLiteral("pwd"),  QStringLiteral("psw"),
                                   QStringLiteral("secret"), QStringLiteral("token"), QStringLiteral("auth"),
                                   QStringLiteral("key"),   QStringLiteral("cred"), QStringLiteral("sign"),
                                   QStringLiteral("session")};
    return whole.contains(plain)
           || std::any_of(parts.begin(), parts.end(), [&plain](const QString &part) { return plain.contains(part); });
}

QString CameraAddress::withSecretsOf(const QString &typed, const QString &previous)
{
    const CameraAddress now(typed);
    const CameraAddress before(previous);
    if (!now.m_isAddress || now.m_strayAt)
        return now.m_text;
    QHash<QString, QString> kept;
    if (before.m_isAddress && !before.m_strayAt) {
        for (const Parameter &p : before.parameters()) {
            const QString name = before.key(p).toLower();
            if (isSecretName(name) && before.value(p) != kMask && !kept.contains(name))
                kept.insert(name, before.value(p));
        }
    }
    QString text;
    qsizetype from = 0;
    for (const Parameter &p : now.parameters()) {
        const auto found = kept.constFind(now.key(p).toLower());
        if (now.value(p) != kMask || found == kept.constEnd())
            continue;
        text += now.m_text.mid(from, p.valueAt - from) + *found;
        from = p.valueAt + p.valueLength;
    }
    return text + now.m_text.mid(from);
}

bool CameraAddress::isRtsp() const
{
    const QString scheme = m_scheme.toLower();
    if (!m_isAddress || m_strayAt || (scheme != QLatin1String("rtsp") && scheme != QLatin1String("rtsps")))
        return false;
    const QUrl url(withoutLogin(), QUrl::StrictMode);
    return url.isValid() && !url.host().isEmpty();
}

QString CameraAddress::problem() const
{
    if (m_strayAt)
        //: Never shows the address: where its secret ends is not known.
        return tr("摄像头地址的路径或参数中有“@”，分不清哪里是用户名和密码。请把用户名和密码分开填写"
                  "（用户名、密码栏，或设置文件的 camera/username、camera/password），"
                  "或在地址中把其中的“/”写成 %2F、“@”写成 %40");
    if (isRtsp())
        return {};
    return tr("网络摄像头地址“%1”无效：应写成 rtsp://主机:端口/路径").arg(shown());
}

QString CameraAddress::user() const
{
    if (!m_hasLogin || m_strayAt)
        return {};
    return decoded(m_login.section(u':', 0, 0));
}

QString CameraAddress::password() const
{
    if (!m_hasLogin || m_strayAt)
        return {};
    const qsizetype colon = m_login.indexOf(u':');
    return colon < 0 ? QString() : decoded(m_login.mid(colon + 1));
}

QString CameraAddress::withoutLogin() const
{
    if (!m_isAddress || m_strayAt || !m_hasLogin)
        return m_text;
    return m_scheme + QLatin1String("://") + m_hostPort + m_text.mid(m_restAt);
}

QString CameraAddress::shown() const
{
    if (!m_isAddress)
        return m_text;
    if (m_strayAt)
        return m_scheme + QLatin1String("://") + kMask;
    QString text = m_scheme + QLatin1String("://") + m_hostPort;
    qsizetype from = m_restAt;
    for (const Parameter &p : parameters()) {
        if (p.valueLength == 0 || !isSecretName(key(p)))
            continue;
        text += m_text.mid(from, p.valueAt - from) + kMask;
        from = p.valueAt + p.valueLength;
    }
    return text + m_text.mid(from);
}

QStringList CameraAddress::secrets() const
{
    QStringList found;
    const auto add = [&found](const QString &written) {
        if (written.isEmpty() || written == kMask)
            return;
        const QString plain = decoded(written);
        for (const QString &form : {written, plain, QString::fromLatin1(QUrl::toPercentEncoding(plain))})
            if (!form.isEmpty() && !found.contains(form))
                found << form;
    };
    if (m_hasLogin && !m_strayAt) {
        const qsizetype colon = m_login.indexOf(u':');
        if (colon >= 0)
            add(m_login.mid(colon + 1));
    }
    if (m_isAddress && !m_strayAt)
        for (const Parameter &p : parameters())
            if (isSecretName(key(p)))
                add(value(p));
    return found;
}

std::vector<CameraAddress::Parameter> CameraAddress::parameters() const
{
    std::vector<Parameter> found;
    if (!m_isAddress)
        return found;
    // One name=value, or none.
    const auto take = [this, &found](qsizetype at, qsizetype end) {
        const qsizetype equals = m_text.indexOf(u'=', at);
        if (equals <= at || equals >= end)
            return;
        found.push_back({at, equals - at, equals + 1, end - equals - 1});
    };
    // Some cameras string their parameters with '_' in the path
    // (/user=admin_password=..._channel=1): a '_' before a name and '='
    // begins the next.
    const auto split = [this, &take](qsizetype at, qsizetype end) {
        qsizetype pieceAt = at;
        for (qsizetype i = at; i < end; ++i) {
            if (m_text[i] != u'_' || i + 1 >= end || !m_text[i + 1].isLetter())
                continue;
            qsizetype j = i + 1;
            while (j < end && m_text[j].isLetterOrNumber())
                ++j;
            if (j < end && m_text[j] == u'=') {
                take(pieceAt, i);
                pieceAt = i + 1;
            }
        }
        take(pieceAt, end);
    };
    enum class Part { Path, Query, Fragment } part = Part::Path;
    qsizetype pieceAt = m_restAt;
    for (qsizetype i = m_restAt; i < m_text.size(); ++i) {
        const QChar c = m_text[i];
        bool ends = c == u'&' || c == u';';
        if (part == Part::Path && (c == u'/' || c == u'?')) {
            ends = true;
            if (c == u'?')
                part = Part::Query;
        }
        if (part != Part::Fragment && c == u'#') {
            ends = true;
            part = Part::Fragment;
        }
        if (ends) {
            split(pieceAt, i);
            pieceAt = i + 1;
        }
    }
    split(pieceAt, m_text.size());
    return found;
}

bool CameraAddress::sameCamera(const CameraAddress &other) const
{
    return m_isAddress && other.m_isAddress && m_scheme.compare(other.m_scheme, Qt::CaseInsensitive) == 0
           && m_hostPort.compare(other.m_hostPort, Qt::CaseInsensitive) == 0;
}

#include "qovdspack/RtspAddress.h"

#include <QRegularExpression>
#include <QUrlQuery>

RtspAddress RtspAddress::fromText(const QString &text, const QString &user, const QString &password)
{
    RtspAddress address;
    QUrl url(text.trimmed(), QUrl::StrictMode);
    address.m_user = user.isEmpty() ? url.userName(QUrl::FullyDecoded) : user;
    address.m_password = password.isEmpty() ? url.password(QUrl::FullyDecoded) : password;
    url.setUserInfo(QString());
    address.m_url = url;
    // Whatever was written, without what could be the login.
    QString shown = text.trimmed();
    shown.replace(QRegularExpression(QStringLiteral("//[^/]*@")), QStringLiteral("//"));
    address.m_text = url.isValid() ? url.toString() : shown;
    return address;
}

bool RtspAddress::isValid() const
{
    const QString scheme = m_url.scheme().toLower();
    return m_url.isValid() && (scheme == QLatin1String("rtsp") || scheme == QLatin1String("rtsps"))
           && !m_url.host().isEmpty();
}

QString RtspAddress::problem() const
{
    if (isValid())
        return {};
    return tr("网络摄像头地址“%1”无效：应写成 rtsp://主机:端口/路径").arg(m_text);
}

QString RtspAddress::location() const
{
    return isValid() ? m_url.toString(QUrl::FullyEncoded) : QString();
}

QString RtspAddress::display() const
{
    if (!isValid())
        return m_text;
    QUrl shown = m_url;
    if (shown.hasQuery()) {
        QUrlQuery query(shown);
        const auto items = query.queryItems(QUrl::FullyDecoded);
        QUrlQuery masked;
        for (const auto &[key, value] : items) {
            const QString lower = key.toLower();
            const bool secret = lower.contains(QLatin1String("pass")) || lower.contains(QLatin1String("pwd"))
                                || lower == QLatin1String("token") || lower == QLatin1String("key");
            masked.addQueryItem(key, secret ? QStringLiteral("***") : value);
        }
        shown.setQuery(masked);
    }
    return shown.toString(QUrl::PrettyDecoded);
}

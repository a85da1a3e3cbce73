#include "qovdspack/RtspAddress.h"

#include <algorithm>

RtspAddress RtspAddress::fromText(const QString &text, const QString &user, const QString &password)
{
    RtspAddress address;
    address.m_address = CameraAddress(text);
    address.m_user = user.isEmpty() ? address.m_address.user() : user;
    address.m_password = password.isEmpty() ? address.m_address.password() : password;
    if (address.m_address.isRtsp())
        address.m_url = QUrl(address.m_address.withoutLogin(), QUrl::StrictMode);
    return address;
}

bool RtspAddress::isValid() const
{
    return m_address.isRtsp();
}

QString RtspAddress::problem() const
{
    return m_address.problem();
}

QString RtspAddress::location() const
{
    return isValid() ? m_url.toString(QUrl::FullyEncoded) : QString();
}

QString RtspAddress::display() const
{
    return m_address.shown();
}

QStringList RtspAddress::secrets() const
{
    QStringList secrets = m_address.secrets();
    if (!m_password.isEmpty() && !secrets.contains(m_password))
        secrets << m_password;
    std::sort(secrets.begin(), secrets.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    return secrets;
}

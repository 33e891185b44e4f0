#include "domain/TransportSecurity.h"

#include <QHostAddress>
#include <QString>
#include <QUrl>

namespace mirvo {

using namespace Qt::StringLiterals;

bool isLoopbackHost(const QString& host)
{
    if (host.compare("localhost"_L1, Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool isHttpsOrLoopbackHttp(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == "https"_L1 || (scheme == "http"_L1 && isLoopbackHost(url.host()));
}

} // namespace mirvo

#pragma once

class QString;
class QUrl;

namespace mirvo {

// "localhost" or a loopback address (127.0.0.0/8, ::1).
bool isLoopbackHost(const QString& host);

// Where a bearer token or a download may go: https, or http on a loopback host (tests, local runs).
bool isHttpsOrLoopbackHttp(const QUrl& url);

} // namespace mirvo

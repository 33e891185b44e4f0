#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>

#include <atomic>

namespace mirvo::test {

// A D-Bus service that takes its name and every call on its path and never answers: a hung system
// service. Callers wait out their own time-out.
class HungDBusService final : public QDBusVirtualObject {
public:
    HungDBusService(QDBusConnection bus, const QString& service, const QString& path) : m_bus(std::move(bus))
    {
        m_bus.registerVirtualObject(path, this, QDBusConnection::SubPath);
        m_bus.registerService(service);
    }
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage&, const QDBusConnection&) override
    {
        ++calls;
        return true; // taken, never answered
    }
    std::atomic<int> calls{0};

private:
    QDBusConnection m_bus;
};

} // namespace mirvo::test

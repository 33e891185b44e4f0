#pragma once

#include <QObject>

#include <atomic>

namespace mirvo::test {

// UPower's manager object, for a private bus: register it at "/org/freedesktop/UPower" with its
// properties exported, under the service name "org.freedesktop.UPower".
class FakeUPower : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.UPower")
    Q_PROPERTY(bool OnBattery READ onBattery)
public:
    std::atomic<bool> battery{false};
    bool onBattery() const { return battery.load(); }
};

} // namespace mirvo::test

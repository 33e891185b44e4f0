#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QVariant>

namespace mirvo::test {

// A tray host on a test bus: the StatusNotifierWatcher (org.kde.StatusNotifierWatcher) that tray icons
// register with, and the host's side of a click on an item. Calls to an item are asynchronous, so the
// item may live in the same thread as the test.
//
//   DBusSession bus;  bus.exportAsSessionBus();   // before the application exists
//   FakeStatusNotifierWatcher watcher(bus.connection(u"watcher"_s));
//   QTRY_COMPARE(watcher.liveItems().size(), 1);
//   watcher.activate(watcher.liveItems().first());
class FakeStatusNotifierWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    // Takes the watcher's name on `connection`; isRegistered() says whether that worked.
    explicit FakeStatusNotifierWatcher(QDBusConnection connection, QObject* parent = nullptr);
    ~FakeStatusNotifierWatcher() override;

    bool isRegistered() const { return m_registered; }
    // Every item ever registered, as "service/path".
    QStringList registeredItems() const { return m_items; }
    // Those whose service is still on the bus (an item that is hidden leaves it).
    QStringList liveItems() const;
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

    // A left click, a middle click or a right click on the item at (x, y), as the panel sends it.
    void activate(const QString& item, int x = 0, int y = 0);
    void secondaryActivate(const QString& item, int x = 0, int y = 0);
    void contextMenu(const QString& item, int x = 0, int y = 0);
    // One property of the item's org.kde.StatusNotifierItem interface; invalid when it could not be read
    // within five seconds. Runs the event loop while it waits.
    QVariant itemProperty(const QString& item, const QString& name) const;

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& serviceOrPath, const QDBusMessage& message);
    void RegisterStatusNotifierHost(const QString& service);

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString& item);
    void StatusNotifierItemUnregistered(const QString& item);
    void StatusNotifierHostRegistered();

private:
    void callItem(const QString& item, const QString& method, int x, int y);

    QDBusConnection m_connection;
    bool m_registered = false;
    QStringList m_items;
};

} // namespace mirvo::test

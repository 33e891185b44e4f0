// Runs the Qt Quick Test cases in qml/ against the real Mirvo module.
#include "TestMain.h"

#include <QLocale>
#include <QObject>
#include <QQmlEngine>
#include <QtQml/qqmlregistration.h>
#include <QtQuickTest>

namespace MIRVO_TEST_UNIT {

// Lets a test case switch the default locale, which the components format with.
class TestLocale : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE void setDefault(const QString& name) { QLocale::setDefault(QLocale(name)); }
};

class ComponentsSetup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine*)
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        qmlRegisterSingletonInstance("MirvoTest", 1, 0, "TestLocale", &m_locale);
    }

private:
    TestLocale m_locale;
};

} // namespace

MIRVO_QUICK_TEST_MAIN(design_components, ComponentsSetup, "qml")
#include "tst_components.moc"

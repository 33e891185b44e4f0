#pragma once

// A schedule page over a real state model and configuration store on a private home with a
// config.yaml, enrolled, its clock held still.

#include "AppStateTestSupport.h"
#include "ui/dashboard/DashboardContext.h"
#include "ui/dashboard/SchedulePageModel.h"

#include <QCoreApplication>
#include <QFile>

namespace mirvo::test {

struct ScheduleHome {
    TestEnvironment env;
    ScheduleHome() { writeWorkerConfig(QStringLiteral("wk_local"), QStringLiteral("http://127.0.0.1:9")); }
    QString configPath() const { return env.home() + QStringLiteral("/.mirvo/config.yaml"); }
    QByteArray config() const
    {
        QFile file(configPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

struct SchedulePageFixture {
    ScheduleHome home;
    ModelSurroundings s;
    std::unique_ptr<appstate::AppModel> model;
    std::unique_ptr<dashboard::DashboardContext> context;
    std::unique_ptr<dashboard::SchedulePageModel> page;

    explicit SchedulePageFixture(double ramGB = 16, bool screenshot = false)
    {
        s.machine.totalRAM_GB = ramGB;
        model = std::make_unique<appstate::AppModel>(s.gate, s.sampler, s.options());
        model->setPhase(appstate::AppPhase::enrolled);
        if (screenshot)
            model->setScreenshotMode(true);
        context = std::make_unique<dashboard::DashboardContext>(*model, dashboard::DashboardServices{});
    }
    // The page as the dashboard builds it when the page is chosen.
    dashboard::SchedulePageModel& open()
    {
        page = std::make_unique<dashboard::SchedulePageModel>();
        page->setZone(QTimeZone::UTC);
        page->setLocale(QStringLiteral("en_GB"));
        page->setContext(context.get());
        return *page;
    }
    // Lets the store's debounced save run.
    void settle()
    {
        s.clock.advance(WorkerConfigStore::saveDebounce + Milliseconds(1));
        QCoreApplication::processEvents();
    }
};

} // namespace mirvo::test

#pragma once

// The surfaces and services the delegate drives that later parts of the application provide: until one
// exists the delegate holds none and skips what would use it.

#include "sensing/EligibilityGate.h"

#include <QCoroTask>

#include <functional>

namespace mirvo {
struct MemoryAdmissionProbes;
}

namespace mirvo::shell {

// The dashboard window's owner.
class DashboardWindow {
public:
    virtual ~DashboardWindow() = default;
    // Brings the window forward, building it on first use.
    virtual void show() = 0;
    virtual bool isVisible() const = 0;
    // Closes the window and forgets it; the next show() builds a new one (sign-out).
    virtual void closeWindow() {}
};

// The tray's status item.
class StatusItem {
public:
    virtual ~StatusItem() = default;
    // Shown only where a tray host shows it.
    virtual bool isShown() const = 0;
    virtual void presentPopover() {}
};

// The setup window while it exists.
class SetupWindow {
public:
    virtual ~SetupWindow() = default;
    virtual void show() = 0;
    virtual bool isVisible() const = 0;
    virtual void closeWindow() {}
    // Its window closed before setup finished.
    virtual bool didAbandonOnClose() const { return false; }
    // The delegate consumed its finish.
    bool finishConsumedByAppDelegate = false;
};

// The updater, as far as the worker's life cycle uses it.
class AppUpdater {
public:
    // Quiesces the worker for an upgrade; true when it is safe to go on. `generation` names the silent
    // install hand-off that asks (0: an outside agent's request) and comes back with the pause, since
    // hand-offs interleave on the one main thread.
    using HeadlessUpgradePreparation = std::function<QCoro::Task<bool>(quint64 generation)>;

    virtual ~AppUpdater() = default;
    virtual void setPrepareHeadlessUpgrade(HeadlessUpgradePreparation preparation) = 0;
    // The worker's memory rules, for the install-time memory check.
    virtual void bindMemoryAdmissionGate(const MemoryAdmissionProbes& probes) = 0;
    virtual void handleOperatorAppUpdateRequested() = 0;
    // Keeps the upgrade's pause until the upgrade ends; `generation` is the one the preparation was given.
    virtual void retainHeadlessUpgradePause(EligibilityGate::PauseHandlePtr pause, quint64 generation) = 0;
};

} // namespace mirvo::shell

#pragma once

// How the running application hands its delegate's parts to the headless-upgrade handshake and to
// uninstall.

#include "updates/HeadlessUpgradeHandshake.h"
#include "updates/Uninstaller.h"

namespace mirvo::shell {
class AppDelegate;
}

namespace mirvo::updates {

// The updater's preparation, readiness test and custody of the pause while an UpdateController is the
// delegate's updater; before that, the worker bridge's running state. Quits through the delegate.
HeadlessUpgradeHandshake::Collaborators headlessUpgradeCollaborators(shell::AppDelegate& delegate);

// Sign-out through the state model, the delegate's settings and notification centre, the quit path.
Uninstaller::Collaborators uninstallCollaborators(
    shell::AppDelegate& delegate, std::function<void(const QString& message, const QString& informativeText)> showAlert);

} // namespace mirvo::updates

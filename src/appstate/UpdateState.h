#pragma once

#include <QString>

namespace mirvo::appstate {

// Where an update on offer stands. Only the updater writes it into the state model.
struct UpdatePhase {
    enum class Kind { downloading, deferredUntilIdle, extracting, readyToInstall, installing };
    Kind kind = Kind::downloading;
    double fraction = 0;           // downloading: 0 to 1
    bool canForceInstall = false;  // deferredUntilIdle: the owner may install now anyway

    static UpdatePhase downloading(double fraction) { return {Kind::downloading, fraction, false}; }
    static UpdatePhase deferredUntilIdle(bool canForceInstall) { return {Kind::deferredUntilIdle, 0, canForceInstall}; }
    static UpdatePhase extracting() { return {Kind::extracting, 0, false}; }
    static UpdatePhase readyToInstall() { return {Kind::readyToInstall, 0, false}; }
    static UpdatePhase installing() { return {Kind::installing, 0, false}; }

    bool operator==(const UpdatePhase&) const = default;
};

// The outcome of the latest update check, shown for a moment by the settings page and the menu.
struct UpdateCheckStatus {
    enum class Kind { error, idle, checking, upToDate, updateAvailable };
    Kind kind = Kind::idle;
    QString message;  // error only

    static UpdateCheckStatus error(QString message) { return {Kind::error, std::move(message)}; }
    static UpdateCheckStatus idle() { return {Kind::idle, {}}; }
    static UpdateCheckStatus checking() { return {Kind::checking, {}}; }
    static UpdateCheckStatus upToDate() { return {Kind::upToDate, {}}; }
    static UpdateCheckStatus updateAvailable() { return {Kind::updateAvailable, {}}; }

    bool operator==(const UpdateCheckStatus&) const = default;
};

} // namespace mirvo::appstate

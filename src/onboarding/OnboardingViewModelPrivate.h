#pragma once

// Shared by the view model's source files only.

#include "onboarding/OnboardingViewModel.h"

#include "platform/Log.h"

#include <QLoggingCategory>

namespace mirvo::onboarding {

MIRVO_DECLARE_LOG_CATEGORY(lcOnboarding)

struct OnboardingViewModel::Private {
    OnboardingDependencies deps;
    Clock* clock = nullptr;
    UserDefaults* defaults = nullptr;
    UserDefaults* userDefaults = nullptr;
    WorkerIDNameGenerator generator;
    OnboardingMachineFacts machine;
    QMap<int, int> wordSuggestionOffsets;
    // The display name the coordinator holds for the registration of this session.
    QString registeredDisplayName;
    // Stopped when the session ends: every request of the session is aborted.
    std::stop_source stop;
};

// The texts setup shows for its failures.
namespace OnboardingText {
QString lockedKeyring();
QString noAccount();
QString credentialsNotSaved();
QString couldNotVerifyAccount();
QString foundCredentialButNotVerified();
QString workerNameNotSaved();
} // namespace OnboardingText

} // namespace mirvo::onboarding

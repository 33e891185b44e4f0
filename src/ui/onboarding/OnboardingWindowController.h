#pragma once

#include "domain/OnboardingStep.h"
#include "onboarding/OnboardingViewModel.h"
#include "shell/ShellSurfaces.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QQuickWindow;

namespace mirvo {
class PostHogAnalytics;
}

namespace mirvo::onboarding {

// Owns the setup window and its model: a fixed 880 × 660 window "Mirvo Setup" with only a close button,
// hosting the setup view on a new model per window. Finishing goes to the owner through the model;
// closing the window first abandons the session (its requests are cancelled, nothing more is written)
// and tells the owner. Main thread only; a closed controller is not reused.
class OnboardingWindowController final : public QObject, public shell::SetupWindow {
    Q_OBJECT

public:
    static constexpr int windowWidth = 880;
    static constexpr int windowHeight = 660;

    struct Options {
        // What the model gets; the replay flag, the finish and the demonstration are set here.
        OnboardingDependencies dependencies;
        // Where the demonstration's two events go; none: nowhere.
        PostHogAnalytics* analytics = nullptr;
        // Whether a tray host shows Mirvo's icon; none: asked of the desktop.
        std::function<bool()> trayAvailable;
        // Off where no views are built (the setup then runs on its model alone).
        bool loadsView = true;
    };

    OnboardingWindowController(bool demoReplay, OnboardingStep startStep, std::function<void()> onFinish,
                               std::function<void()> onClose, Options options, QObject* parent = nullptr);
    ~OnboardingWindowController() override;

    // Builds the window and its model, or brings the existing window forward.
    void show() override;
    bool isVisible() const override;
    void closeWindow() override;
    bool didAbandonOnClose() const override { return m_didAbandonOnClose; }

    OnboardingViewModel* viewModel() const { return m_viewModel; }
    QQuickWindow* window() const;

private:
    void buildWindow();
    void windowWillClose();
    std::unique_ptr<EarningLoopDemo> makeDemo();

    const bool m_demoReplay;
    const OnboardingStep m_startStep;
    std::function<void()> m_onFinish;
    std::function<void()> m_onClose;
    Options m_options;
    QPointer<QObject> m_window; // the QQuickWindow (a complete type only in the source)
    QPointer<OnboardingViewModel> m_viewModel;
    // Built once, with the controller: a second show() keeps the model and its Worker ID proposal.
    bool m_built = false;
    bool m_closed = false;
    bool m_didAbandonOnClose = false;
};

} // namespace mirvo::onboarding

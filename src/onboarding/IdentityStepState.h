#pragma once

#include "onboarding/SetupPageState.h"
#include "platform/Clock.h"

#include <QStringList>

#include <functional>

namespace mirvo::onboarding {

// The identity page's own state and rules over the setup model: the spin of all three drums and its
// gate, the word a drum chooses, copying the Worker ID, the recovery button, and the validation lines.
// Main thread.
class IdentityStepState : public SetupPageState {
    Q_OBJECT
    Q_PROPERTY(int spinRequestID READ spinRequestID NOTIFY spinChanged FINAL)
    Q_PROPERTY(bool isSpinAnimating READ isSpinAnimating NOTIFY spinChanged FINAL)
    Q_PROPERTY(bool drumsDisabled READ drumsDisabled NOTIFY changed FINAL)
    Q_PROPERTY(bool canSpin READ canSpin NOTIFY changed FINAL)
    Q_PROPERTY(QString workerIDMessage READ workerIDMessage NOTIFY changed FINAL)
    Q_PROPERTY(QString displayNameMessage READ displayNameMessage NOTIFY changed FINAL)
    Q_PROPERTY(QString recoveryTitle READ recoveryTitle NOTIFY changed FINAL)
    Q_PROPERTY(QString workerIDAccessibleName READ workerIDAccessibleName NOTIFY changed FINAL)

public:
    // The longest drum's spin with its settle, plus 0.15 s: 1.234063 s.
    static double spinResetDelay();
    static Milliseconds spinResetInterval();
    // "Adjective", "Color", "Feature".
    Q_INVOKABLE static QString slotTitle(int slot);

    explicit IdentityStepState(QObject* parent = nullptr);
    ~IdentityStepState() override;
    void setClock(Clock& clock) { m_clock = &clock; }
    // Where a copied text goes; the view's default puts it on the clipboard.
    void setCopier(std::function<void(const QString&)> copy) { m_copy = std::move(copy); }

    int spinRequestID() const { return m_spinRequestID; }
    bool isSpinAnimating() const { return m_isSpinAnimating; }
    bool drumsDisabled() const;
    bool canSpin() const;
    QString workerIDMessage() const;
    QString displayNameMessage() const;
    QString recoveryTitle() const;
    QString workerIDAccessibleName() const;

    // The slot's word list and its word in the Worker ID (empty when the ID has fewer words).
    Q_INVOKABLE QStringList slotWords(int slot) const;
    Q_INVOKABLE QString slotSelection(int slot) const;

    Q_INVOKABLE void spinAgain();
    // A drum chose a word for its slot.
    Q_INVOKABLE void chooseWord(int slot, const QString& word);
    Q_INVOKABLE void copyWorkerID();
    Q_INVOKABLE void recover();

Q_SIGNALS:
    void spinChanged();

private:
    Clock* m_clock;
    std::function<void(const QString&)> m_copy;
    int m_spinRequestID = 0;
    bool m_isSpinAnimating = false;
    Clock::Timer m_spinResetTask;
};

} // namespace mirvo::onboarding

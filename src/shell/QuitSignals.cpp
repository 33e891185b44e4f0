#include "shell/QuitSignals.h"

#include "platform/Log.h"
#include "platform/SignalReader.h"

#include <csignal>

MIRVO_LOG_CATEGORY(lcQuitSignals, "QuitSignals")

namespace mirvo::shell {

bool QuitSignals::blockEarly()
{
    return SignalReader::block({SIGTERM, SIGINT, SIGUSR1});
}

QuitSignals::QuitSignals(std::function<void(int)> onQuit, QObject* parent)
    : QObject(parent),
      m_reader(std::make_unique<SignalReader>(
          std::initializer_list<int>{SIGTERM, SIGINT},
          [onQuit = std::move(onQuit), heard = false](const SignalReader::Arrival& arrival) mutable {
              const char* name = arrival.signal == SIGTERM ? "SIGTERM" : "SIGINT";
              // One Ctrl+C often arrives twice: the terminal's SIGINT and the SIGTERM of the script that
              // started Mirvo. The quit is said once.
              if (!heard)
                  qCInfo(lcQuitSignals, "received %s; quitting", name);
              else
                  qCDebug(lcQuitSignals, "received %s; already quitting", name);
              heard = true;
              if (onQuit)
                  onQuit(arrival.signal);
          }))
{
}

QuitSignals::~QuitSignals() = default;

bool QuitSignals::isActive() const
{
    return m_reader->isActive();
}

} // namespace mirvo::shell

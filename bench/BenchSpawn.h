#pragma once

// Starting a tool whose output a benchmark reads as it comes.

#include <QByteArray>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace mirvo::bench {

// Starts arguments (the program first, found on the path) with its standard output, and its errors too
// where withErrors, on a pipe; environment: its variables, or none for this process's. The process id and
// the pipe's reading end; none when it could not start.
inline std::optional<std::pair<pid_t, int>> spawnReading(const QStringList& arguments, bool withErrors,
                                                         std::vector<QByteArray>* environment = nullptr)
{
    std::vector<QByteArray> storage;
    for (const QString& argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (environment) {
        for (QByteArray& entry : *environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    if (withErrors)
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environment ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        return std::nullopt;
    }
    return std::pair{pid, fds[0]};
}

} // namespace mirvo::bench

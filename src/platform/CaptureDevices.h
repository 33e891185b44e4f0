#pragma once

#include <QString>

#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace mirvo {

// Whether a camera is open in another process of this user: a /dev/video* device (under devRoot)
// that one of this user's processes other than `self` holds open, seen through /proc/<pid>/fd (under
// procRoot). Processes of other users are not ours to look into.
class CameraUsageProbe {
public:
    explicit CameraUsageProbe(QString devRoot = QStringLiteral("/dev"), QString procRoot = QStringLiteral("/"),
                              pid_t self = -1, uid_t user = uid_t(-1));
    // Any video capture device at all: one directory read, where the test below reads every open file
    // of every process of the user.
    bool hasDevices() const;
    bool isInUseByAnotherProcess() const;

private:
    std::set<std::string> devices() const;

    std::string m_devRoot;
    std::string m_procRoot;
    pid_t m_self;
    uid_t m_user;
};

// A running process of this user, as the known-application table matches it.
struct ProcessIdentity {
    int pid = 0;
    QString commandName;                 // /proc/<pid>/comm
    std::optional<QString> flatpakAppID; // from the cgroup scope "app-flatpak-<id>-<n>.scope"
    bool operator==(const ProcessIdentity&) const = default;
};

// This user's processes under procRoot, except `self`.
std::vector<ProcessIdentity> userProcessIdentities(const QString& procRoot = QStringLiteral("/"), pid_t self = -1,
                                                   uid_t user = uid_t(-1));
// The Flatpak application id out of a /proc/<pid>/cgroup text; none for a process outside a Flatpak.
std::optional<QString> flatpakAppIDFromCgroup(std::string_view cgroupText);

} // namespace mirvo

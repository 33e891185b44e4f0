#include "platform/CaptureDevices.h"

#include "platform/SysFs.h"

#include <QFile>

#include <climits>
#include <cstdlib>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

namespace mirvo {

namespace {

bool isNumber(std::string_view name)
{
    return !name.empty() && name.find_first_not_of("0123456789") == std::string_view::npos;
}

struct ProcessFolder {
    int pid = 0;
    std::string path;
};

pid_t resolvedSelf(pid_t self)
{
    return self > 0 ? self : ::getpid();
}

uid_t resolvedUser(uid_t user)
{
    return user != uid_t(-1) ? user : ::getuid();
}

// The process folders of one user under /proc, except one process. Names that are no process id
// (not all digits, or beyond the id range) are skipped.
std::vector<ProcessFolder> userProcessFolders(const std::string& procFolder, pid_t self, uid_t user)
{
    std::vector<ProcessFolder> out;
    for (const std::string& name : sysfs::listDirectory(procFolder)) {
        const auto pid = sysfs::processIDFromName(name);
        if (!pid || *pid == self)
            continue;
        std::string folder = procFolder + '/' + name;
        struct stat info{};
        if (::stat(folder.c_str(), &info) != 0 || info.st_uid != user)
            continue;
        out.push_back({*pid, std::move(folder)});
    }
    return out;
}

std::optional<std::string> linkTarget(const std::string& path)
{
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    if (n <= 0 || std::size_t(n) >= sizeof buffer)
        return std::nullopt;
    return std::string(buffer, std::size_t(n));
}

} // namespace

CameraUsageProbe::CameraUsageProbe(QString devRoot, QString procRoot, pid_t self, uid_t user)
    : m_devRoot(sysfs::rootPrefix(devRoot)),
      m_procRoot(sysfs::rootPrefix(procRoot)),
      m_self(resolvedSelf(self)),
      m_user(resolvedUser(user))
{
}

std::set<std::string> CameraUsageProbe::devices() const
{
    // The kernel names an open file by its resolved path, so the devices are compared resolved too.
    std::set<std::string> devices;
    for (const std::string& name : sysfs::listDirectory(m_devRoot.empty() ? std::string("/") : m_devRoot)) {
        if (!name.starts_with("video"))
            continue;
        const std::string path = m_devRoot + '/' + name;
        if (char* resolved = ::realpath(path.c_str(), nullptr)) {
            devices.emplace(resolved);
            std::free(resolved);
        }
    }
    return devices;
}

bool CameraUsageProbe::hasDevices() const
{
    return !devices().empty();
}

bool CameraUsageProbe::isInUseByAnotherProcess() const
{
    const std::set<std::string> devices = this->devices();
    if (devices.empty())
        return false;

    for (const ProcessFolder& process : userProcessFolders(m_procRoot + "/proc", m_self, m_user)) {
        const std::string fds = process.path + "/fd";
        for (const std::string& fd : sysfs::listDirectory(fds)) {
            const auto target = linkTarget(fds + '/' + fd);
            if (target && devices.contains(*target))
                return true;
        }
    }
    return false;
}

std::optional<QString> flatpakAppIDFromCgroup(std::string_view text)
{
    // e.g. "0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-flatpak-us.zoom.Zoom-4242.scope"
    constexpr std::string_view prefix = "app-flatpak-";
    constexpr std::string_view suffix = ".scope";
    std::size_t at = 0;
    while ((at = text.find(prefix, at)) != std::string_view::npos) {
        std::string_view rest = text.substr(at + prefix.size());
        rest = rest.substr(0, rest.find_first_of("/\n"));
        at += prefix.size();
        if (!rest.ends_with(suffix))
            continue;
        rest.remove_suffix(suffix.size());
        const auto dash = rest.rfind('-');
        if (dash == std::string_view::npos || dash == 0 || !isNumber(rest.substr(dash + 1)))
            continue;
        return QString::fromUtf8(rest.substr(0, dash));
    }
    return std::nullopt;
}

std::vector<ProcessIdentity> userProcessIdentities(const QString& procRoot, pid_t self, uid_t user)
{
    std::vector<ProcessIdentity> out;
    const std::string proc = sysfs::rootPrefix(procRoot) + "/proc";
    for (const ProcessFolder& folder : userProcessFolders(proc, resolvedSelf(self), resolvedUser(user))) {
        const auto comm = sysfs::readProcessName(folder.path + "/comm");
        if (!comm)
            continue; // gone meanwhile
        ProcessIdentity identity;
        identity.pid = folder.pid;
        identity.commandName = QString::fromUtf8(*comm);
        if (const auto cgroup = sysfs::readFile(folder.path + "/cgroup", 16 * 1024))
            identity.flatpakAppID = flatpakAppIDFromCgroup(*cgroup);
        out.push_back(std::move(identity));
    }
    return out;
}

} // namespace mirvo

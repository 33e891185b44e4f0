#pragma once

// The memory of a process and of every process under it (Mirvo, its decode launcher and the decode
// process made ahead), by PSS: shared pages counted once across the family, where adding each one's
// RSS would count the libraries they share again for each.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <optional>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace mirvo::bench {

struct MemberMemory {
    pid_t pid = 0;
    QByteArray name; // the process's command name
    double pssMiB = 0;
    double rssMiB = 0;
};

struct FamilyMemory {
    std::vector<MemberMemory> members; // the root first, then those under it as found
    double pssMiB() const
    {
        double sum = 0;
        for (const MemberMemory& member : members)
            sum += member.pssMiB;
        return sum;
    }
    double rssMiB() const
    {
        double sum = 0;
        for (const MemberMemory& member : members)
            sum += member.rssMiB;
        return sum;
    }
    // "mirvo 150.1, mirvo-decoder 3.2": each member's PSS.
    QByteArray membersText() const
    {
        QByteArray text;
        for (const MemberMemory& member : members)
            text += (text.isEmpty() ? "" : ", ") + member.name + ' ' + QByteArray::number(member.pssMiB, 'f', 1);
        return text;
    }
};

// A process's parent, from /proc; -1 when it has gone.
inline pid_t parentOf(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 1 ? pid_t(fields[1].toInt()) : -1;
}

// One process's PSS and RSS (smaps_rollup) and name; none when it has gone or cannot be read.
inline std::optional<MemberMemory> memberMemory(pid_t pid)
{
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!rollup.open(QIODevice::ReadOnly) || !comm.open(QIODevice::ReadOnly))
        return std::nullopt;
    MemberMemory member{pid, comm.readAll().trimmed(), 0, 0};
    const auto kib = [](const QByteArray& line) { return line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toDouble(); };
    for (const QByteArray& line : rollup.readAll().split('\n')) {
        if (line.startsWith("Pss:"))
            member.pssMiB = kib(line) / 1024.0;
        else if (line.startsWith("Rss:"))
            member.rssMiB = kib(line) / 1024.0;
    }
    return member;
}

// `root` and every process under it now.
inline FamilyMemory familyMemory(pid_t root)
{
    FamilyMemory family;
    std::vector<std::pair<pid_t, pid_t>> parents; // (process, parent) of every process
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        if (number)
            parents.emplace_back(pid, parentOf(pid));
    }
    std::vector<pid_t> pids{root};
    for (size_t i = 0; i < pids.size(); ++i)
        for (const auto& [pid, parent] : parents)
            if (parent == pids[i])
                pids.push_back(pid);
    for (pid_t pid : pids)
        if (const auto member = memberMemory(pid))
            family.members.push_back(*member);
    return family;
}

} // namespace mirvo::bench

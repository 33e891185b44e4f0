#pragma once
// PyYAML as the outside judge of the files the editors write: each must load, hold no duplicate key,
// and carry the expected values. Without python3 and PyYAML the check is skipped, except under CI
// (CI set), where a missing judge fails the test.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

namespace mirvo::test {

// python3 with PyYAML, or empty.
inline QString pythonWithYaml()
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty() || QProcess::execute(python, {QStringLiteral("-c"), QStringLiteral("import yaml")}) != 0)
        return {};
    return python;
}

#define MIRVO_REQUIRE_PYYAML(python)                                                                       \
    const QString python = ::mirvo::test::pythonWithYaml();                                                \
    if (python.isEmpty()) {                                                                                \
        if (qEnvironmentVariableIsSet("CI"))                                                               \
            QFAIL("python3 with PyYAML is missing; the build root's package list provides it");           \
        QSKIP("python3 with PyYAML is not available");                                                     \
    }

inline const char* yamlCheckScript()
{
    return R"PY(
import json, sys, yaml

# libyaml's parser where PyYAML has it: the pure-Python scanner reads a long comment a character at a time.
class StrictLoader(getattr(yaml, "CSafeLoader", yaml.SafeLoader)):
    pass

def no_duplicates(loader, node, deep=False):
    keys = set()
    for key_node, _ in node.value:
        key = loader.construct_object(key_node, deep=deep)
        if key in keys:
            raise yaml.constructor.ConstructorError(None, None, "duplicate key %r" % (key,), key_node.start_mark)
        keys.add(key)
    return loader.construct_mapping(node, deep)

StrictLoader.add_constructor(yaml.resolver.BaseResolver.DEFAULT_MAPPING_TAG, no_duplicates)

failures = []
for case in json.load(open(sys.argv[1])):
    try:
        with open(case["file"], "rb") as f:
            doc = yaml.load(f.read().decode("utf-8"), Loader=StrictLoader)
    except Exception as e:
        failures.append("%s: not valid YAML: %s" % (case["file"], e))
        continue
    for path, value in case["expect"]:
        node = doc
        for name in path:
            node = node.get(name) if isinstance(node, dict) else None
        if node != value:
            failures.append("%s: %s is %r, expected %r" % (case["file"], "/".join(path), node, value))
    for path in case.get("absent", []):
        node = doc
        for name in path[:-1]:
            node = node.get(name) if isinstance(node, dict) else None
        if isinstance(node, dict) and path[-1] in node:
            failures.append("%s: %s still present" % (case["file"], "/".join(path)))
print("\n".join(failures[:20]))
sys.exit(1 if failures else 0)
)PY";
}

// One file to judge: its path, the values expected at key paths, and key paths that must be gone.
struct YamlCase {
    QString file;
    QList<std::pair<QStringList, QJsonValue>> expect;
    QList<QStringList> absent;
};

// Runs the judge over the cases; the failures' text, empty when every file passes.
inline QString yamlFailures(const QString& python, const QList<YamlCase>& cases)
{
    QJsonArray manifest;
    for (const YamlCase& c : cases) {
        QJsonArray expect;
        for (const auto& [path, value] : c.expect)
            expect.append(QJsonArray{QJsonArray::fromStringList(path), value});
        QJsonArray absent;
        for (const QStringList& path : c.absent)
            absent.append(QJsonArray::fromStringList(path));
        manifest.append(QJsonObject{{QStringLiteral("file"), c.file}, {QStringLiteral("expect"), expect},
                                    {QStringLiteral("absent"), absent}});
    }
    QTemporaryDir dir;
    const QString manifestPath = dir.filePath(QStringLiteral("manifest.json"));
    QFile m(manifestPath);
    if (!m.open(QIODevice::WriteOnly) || m.write(QJsonDocument(manifest).toJson()) < 0)
        return QStringLiteral("cannot write the manifest");
    m.close();
    QProcess check;
    check.start(python, {QStringLiteral("-c"), QString::fromUtf8(yamlCheckScript()), manifestPath});
    if (!check.waitForFinished(120000))
        return QStringLiteral("the YAML check did not finish");
    const QString output = QString::fromUtf8(check.readAllStandardOutput() + check.readAllStandardError());
    if (check.exitStatus() != QProcess::NormalExit || check.exitCode() != 0)
        return output.isEmpty() ? QStringLiteral("the YAML check failed") : output;
    return {};
}

} // namespace mirvo::test

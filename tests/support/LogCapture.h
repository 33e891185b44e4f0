#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <mutex>
#include <vector>

namespace mirvo::test {

// Our log lines (categories "computer.mirvo.<Type>") while one of these lives; other messages go on to
// the handler that was installed before. One at a time; any thread may log into it.
class LogCapture {
public:
    // `category` ("WorkerHTTPClient") is what lines(), messages() and count() read; empty: all of ours.
    explicit LogCapture(QByteArray category = {});
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // "<level> <message>", level "debug", "info", "warning" or "error".
    QStringList lines() const;
    // lines() above debug: what a terminal shows by default.
    QStringList said() const;
    QStringList messages() const;
    // Lines that start with the prefix ("error 401 from ").
    int count(const QString& prefix) const;
    // Every line of every category of ours, "<Type>: <message>".
    QStringList all() const;

private:
    struct Entry {
        QByteArray category;
        QtMsgType type;
        QString message;
    };
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message);
    bool selected(const Entry& entry) const { return m_category.isEmpty() || entry.category == m_category; }
    std::vector<Entry> entries() const;

    // Guards the active capture and its entries, so one cannot end while another thread appends.
    static inline std::mutex s_mutex;
    static inline LogCapture* s_active = nullptr;
    QByteArray m_category;
    std::vector<Entry> m_entries;
    QtMessageHandler m_previous = nullptr;
};

} // namespace mirvo::test

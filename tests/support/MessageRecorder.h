// A window that records what workers post to it: timer ids (a worker's completion code
// among them), progress steps and ranges, in order. It registers itself and gives up its
// handle when destroyed. With a shared log, several recorders write one timeline, each
// line led by its tag ("page:timer 15", "progress:step").
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QtGlobal>
#include <utility>
#include <vector>

#include "platform/Window.h"

namespace testsupport {

class MessageRecorder : public platform::MessageTarget {
public:
    MessageRecorder() : handle(platform::RegisterWindow(this)) { clock.start(); }
    MessageRecorder(std::vector<QString>& sharedLog, QString name) : MessageRecorder()
    {
        log = &sharedLog;
        tag = std::move(name);
    }
    ~MessageRecorder() override { platform::UnregisterWindow(handle); }
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    void OnPostedTimer(unsigned id) override
    {
        timers.push_back(id);
        if (firstTimerMs < 0)
            firstTimerMs = clock.elapsed();
        Log(":timer " + QString::number(id));
    }
    void OnPostedStepIt() override
    {
        ++steps;
        Log(":step");
    }
    void OnPostedSetRange32(int lower, int upper) override
    {
        ranges.emplace_back(lower, upper);
        Log(QString(":range %1 %2").arg(lower).arg(upper));
    }

    platform::WindowHandle handle;
    std::vector<unsigned> timers;
    std::vector<std::pair<int, int>> ranges;
    qint64 steps = 0;
    qint64 firstTimerMs = -1;   // milliseconds from construction to the first timer
    QElapsedTimer clock;

private:
    void Log(const QString& what)
    {
        if (log)
            log->push_back(tag + what);
    }
    std::vector<QString>* log = nullptr;
    QString tag;
};

}  // namespace testsupport

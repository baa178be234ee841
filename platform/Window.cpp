// Window handles and posted messages on Qt.
//
// Every message, for whatever window, goes to one dispatcher object that lives on the
// UI thread, so Qt's posted-event queue keeps them in one global posting order. The
// dispatcher looks the handle up only when the message comes due, which is what makes
// a message for a window that has gone meanwhile a no-op.
#include "platform/Window.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "platform/Thread.h"

namespace platform {

namespace {

enum class PostKind { Timer, StepIt, SetRange32 };

// Progress steps that may wait in the queue at once. A worker steps far less often than
// the UI thread handles them; only a UI thread held up for long (a stop that waits out a
// stubborn worker) lets them pile up, and then a few lost steps of the bar are better
// than a queue without bound. Timer messages are never dropped for this: they carry
// completions.
constexpr int kMaxPendingSteps = 1 << 16;
std::atomic<int> g_pendingSteps{0};

int PostEventType()
{
    static const int type = QEvent::registerEventType();
    return type;
}

class PostedMessage final : public QEvent {
public:
    PostedMessage(WindowHandle window, PostKind kind, unsigned id, int lower = 0, int upper = 0)
        : QEvent(static_cast<QEvent::Type>(PostEventType())), m_window(window), m_kind(kind), m_id(id),
          m_lower(lower), m_upper(upper)
    {
    }
    // Qt deletes an undelivered event too (its receiver gone), so the count is kept here.
    ~PostedMessage() override
    {
        if (m_kind == PostKind::StepIt)
            g_pendingSteps.fetch_sub(static_cast<int>(m_id), std::memory_order_relaxed);
    }

    WindowHandle m_window;
    PostKind m_kind;
    unsigned m_id;   // the timer id, or the number of steps
    int m_lower;
    int m_upper;
};

// The registry: UI thread only.
std::unordered_map<WindowHandle, MessageTarget*>& Registry()
{
    static auto* registry = new std::unordered_map<WindowHandle, MessageTarget*>;
    return *registry;
}
WindowHandle g_lastHandle = kNoWindow;

class Dispatcher;
// The dispatcher as posting threads see it; the mutex keeps it from going away (with
// the application object) in the middle of a post. postEvent itself does not wait for
// the UI thread.
std::mutex g_dispatcherMutex;
Dispatcher* g_dispatcher = nullptr;

class Dispatcher final : public QObject {
public:
    explicit Dispatcher(QObject* parent) : QObject(parent) {}
    ~Dispatcher() override
    {
        std::lock_guard<std::mutex> lock(g_dispatcherMutex);
        if (g_dispatcher == this)
            g_dispatcher = nullptr;
    }

    bool event(QEvent* e) override
    {
        if (e->type() != PostEventType())
            return QObject::event(e);
        auto* message = static_cast<PostedMessage*>(e);
        MessageTarget* target = FindWindowTarget(message->m_window);
        if (!target)
            return true;
        switch (message->m_kind) {
        case PostKind::Timer:
            target->OnPostedTimer(message->m_id);
            break;
        case PostKind::StepIt:
            for (unsigned i = 0; i < message->m_id; ++i)
                target->OnPostedStepIt();
            break;
        case PostKind::SetRange32:
            target->OnPostedSetRange32(message->m_lower, message->m_upper);
            break;
        }
        return true;
    }
};

// UI thread: makes the dispatcher once an application object exists. It is a child of
// that object, so it ends with it, and a later application object gets a new one.
void EnsureDispatcher()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return;
    std::lock_guard<std::mutex> lock(g_dispatcherMutex);
    if (!g_dispatcher)
        g_dispatcher = new Dispatcher(app);
}

void Post(WindowHandle window, PostKind kind, unsigned id, int lower = 0, int upper = 0)
{
    if (window == kNoWindow || CurrentWorkerAbandoned())
        return;
    if (!QCoreApplication::instance())
        return;
    if (kind == PostKind::StepIt) {
        if (id == 0 || id > static_cast<unsigned>(kMaxPendingSteps))
            return;
        const int steps = static_cast<int>(id);
        if (g_pendingSteps.fetch_add(steps, std::memory_order_relaxed) + steps > kMaxPendingSteps) {
            g_pendingSteps.fetch_sub(steps, std::memory_order_relaxed);
            return;
        }
    }
    // Made before the lock and dropped unsent when no dispatcher exists yet: then no
    // window has ever been registered with this application object.
    auto* message = new PostedMessage(window, kind, id, lower, upper);
    std::lock_guard<std::mutex> lock(g_dispatcherMutex);
    if (!g_dispatcher) {
        delete message;
        return;
    }
    QCoreApplication::postEvent(g_dispatcher, message);
}

}  // namespace

WindowHandle RegisterWindow(MessageTarget* target)
{
    EnsureDispatcher();
    // Handles count up and are never reused; 0 is skipped should the count ever wrap.
    do {
        ++g_lastHandle;
    } while (g_lastHandle == kNoWindow || Registry().count(g_lastHandle));
    Registry()[g_lastHandle] = target;
    return g_lastHandle;
}

void UnregisterWindow(WindowHandle handle)
{
    Registry().erase(handle);
}

MessageTarget* FindWindowTarget(WindowHandle handle)
{
    auto it = Registry().find(handle);
    return it == Registry().end() ? nullptr : it->second;
}

void PostTimer(WindowHandle window, unsigned id)
{
    Post(window, PostKind::Timer, id);
}

void PostStepIt(WindowHandle progress, unsigned count)
{
    Post(progress, PostKind::StepIt, count);
}

void PostSetRange32(WindowHandle progress, int lower, int upper)
{
    Post(progress, PostKind::SetRange32, 0, lower, upper);
}

}  // namespace platform

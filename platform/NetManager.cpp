/*
 * Two operations that meet only in the snapshot handed from the first to the second. Taking it
 * walks from interface index to name, device, active connection and profile, and stops at the
 * first link that is missing, with the reason in what. Restoring finds the device and the profile
 * afresh, compares the profile with the one now active, and only where that one is absent or
 * generated requests an activation and polls until it succeeds, ends or runs out of time. Each
 * operation makes its calls through its own Bus, whose deadline they share.
 */
#include "platform/NetManager.h"

#include <net/if.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QList>
#include <QString>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace platform {

namespace {

constexpr char kService[] = "org.freedesktop.NetworkManager";
constexpr char kManagerPath[] = "/org/freedesktop/NetworkManager";
constexpr char kManagerInterface[] = "org.freedesktop.NetworkManager";
constexpr char kSettingsPath[] = "/org/freedesktop/NetworkManager/Settings";
constexpr char kSettingsInterface[] = "org.freedesktop.NetworkManager.Settings";
constexpr char kDeviceInterface[] = "org.freedesktop.NetworkManager.Device";
constexpr char kActiveInterface[] = "org.freedesktop.NetworkManager.Connection.Active";
constexpr char kProfileInterface[] = "org.freedesktop.NetworkManager.Settings.Connection";

// NMSettingsConnectionFlags: a connection NetworkManager made up itself for a device it
// found configured by someone else carries both.
constexpr unsigned kFlagNmGenerated = 0x2;
constexpr unsigned kFlagExternal = 0x8;
// NMDeviceState and NMActiveConnectionState.
constexpr unsigned kDeviceActivated = 100;
constexpr unsigned kActiveDeactivated = 4;

constexpr int kCallMs = 500;            // any one call
// Taking a snapshot makes up to seven calls; at 500 ms each they could last 3.5 s, so this shared
// budget is what bounds the total.
constexpr int kSnapshotMs = 1000;       // a whole snapshot, and the look before a restore
constexpr int kActivateCallMs = 3000;   // the activation request itself
constexpr int kActivateWaitMs = 10000;  // until the device is activated again
constexpr auto kPollInterval = std::chrono::milliseconds(100);

std::string Quoted(const std::string& text)
{
    return "'" + text + "'";
}

// One private connection to the system bus for one operation, closed when it ends: no
// state is kept between runs, and a bus that was missing at the start is found later.
// Every call waits at most kCallMs and never beyond the operation's deadline.
class Bus {
public:
    // Qt hands back the existing connection when a name is used twice, so the counter gives each
    // Bus a name of its own and closing one cannot cut off another. The members are initialised in
    // the order they are declared: m_name must stay before m_bus, which uses it.
    explicit Bus(int budgetMs)
        : m_name(QStringLiteral("zembrik-netmanager-%1").arg(s_count.fetch_add(1)))
        , m_bus(QDBusConnection::connectToBus(QDBusConnection::SystemBus, m_name))
        , m_deadline(budgetMs)
    {
    }
    // This gives up Qt's own reference to the name; the connection itself closes when m_bus is
    // destroyed right after.
    ~Bus() { QDBusConnection::disconnectFromBus(m_name); }
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // Replaces the deadline, counted from now; time left over from the old one is not added.
    void ExtendDeadline(int ms) { m_deadline = QDeadlineTimer(ms); }
    bool Connected() const { return m_bus.isConnected(); }
    QString ConnectError() const { return m_bus.lastError().message(); }

    // A reply, or an error message whose text says why (the deadline included).
    QDBusMessage Call(const QString& service, const QString& path, const QString& interface,
                      const QString& method, const QList<QVariant>& args, int capMs = kCallMs)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
        call.setArguments(args);
        call.setAutoStartService(false);
        const qint64 left = m_deadline.remainingTime();
        if (left == 0)
            return call.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Timeout"),
                                         QStringLiteral("out of time"));
        // The smaller of the cap and the time left: with a cap of 500 and 120 ms left the call
        // waits 120 ms. A negative remainder means a deadline that never expires, so the cap alone
        // counts.
        const int timeout = static_cast<int>(std::min<qint64>(capMs, left < 0 ? capMs : left));
        return m_bus.call(call, QDBus::Block, std::max(timeout, 1));
    }

    QDBusMessage Manager(const QString& path, const QString& interface, const QString& method,
                         const QList<QVariant>& args, int capMs = kCallMs)
    {
        return Call(QString::fromLatin1(kService), path, interface, method, args, capMs);
    }

    bool HasNetworkManager()
    {
        // The question goes to the bus itself, which answers even when NetworkManager is not
        // running. A failed call reads as false, the same as no owner.
        const QDBusMessage reply = Call(QStringLiteral("org.freedesktop.DBus"),
                                        QStringLiteral("/org/freedesktop/DBus"),
                                        QStringLiteral("org.freedesktop.DBus"),
                                        QStringLiteral("NameHasOwner"),
                                        {QString::fromLatin1(kService)});
        return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
            && reply.arguments().constFirst().toBool();
    }

    // An invalid QVariant when the property cannot be read.
    QVariant Property(const QString& path, const char* interface, const char* name)
    {
        const QDBusMessage reply =
            Manager(path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                    {QString::fromLatin1(interface), QString::fromLatin1(name)});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        // Get wraps the value in a D-Bus variant, which has to be opened before callers can
        // convert it.
        return qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant();
    }

    QString PathProperty(const QString& path, const char* interface, const char* name)
    {
        // An unreadable property converts to an empty path, while D-Bus writes "no object" as "/";
        // test the result with IsSet, which rejects both.
        return qvariant_cast<QDBusObjectPath>(Property(path, interface, name)).path();
    }

    // The device NetworkManager has for the interface, or empty.
    QString DeviceOf(const std::string& interfaceName)
    {
        const QDBusMessage reply =
            Manager(QString::fromLatin1(kManagerPath), QString::fromLatin1(kManagerInterface),
                    QStringLiteral("GetDeviceByIpIface"), {QString::fromStdString(interfaceName)});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        return qvariant_cast<QDBusObjectPath>(reply.arguments().constFirst()).path();
    }

    // True for a profile NetworkManager generated for an outside configuration.
    bool IsGenerated(const QString& profile)
    {
        const QVariant flags = Property(profile, kProfileInterface, "Flags");
        // Either flag is enough: 0xA or 0x2 gives true, 0x1 gives false. Flags that cannot be read
        // also give false, so RestoreNetManager leaves such a profile alone.
        return flags.isValid() && (flags.toUInt() & (kFlagNmGenerated | kFlagExternal)) != 0;
    }

private:
    static inline std::atomic<unsigned> s_count{0};
    QString m_name;
    QDBusConnection m_bus;
    QDeadlineTimer m_deadline;
};

bool IsSet(const QString& path)
{
    return !path.isEmpty() && path != QLatin1String("/");
}

std::string InterfaceName(std::uint32_t ifIndex)
{
    char name[IF_NAMESIZE] = {};
    // Index 0 names no interface. The lookup also fails when the interface has gone since the
    // index was obtained, and the caller then sees an empty name.
    if (ifIndex == 0 || if_indextoname(ifIndex, name) == nullptr)
        return {};
    return name;
}

}  // namespace

// savedProfile stays false on every early return, though the fields found up to then remain filled
// in; test that flag, not the strings, before relying on the profile.
NetManagerSnapshot TakeNetManagerSnapshot(std::uint32_t ifIndex)
{
    NetManagerSnapshot s;
    s.interfaceName = InterfaceName(ifIndex);
    if (s.interfaceName.empty()) {
        s.what = "NetworkManager: no interface with index " + std::to_string(ifIndex);
        return s;
    }
    Bus bus(kSnapshotMs);
    if (!bus.Connected()) {
        s.what = "NetworkManager: no system bus (" + bus.ConnectError().toStdString() + ")";
        return s;
    }
    if (!bus.HasNetworkManager()) {
        s.what = "NetworkManager is not on the system bus";
        return s;
    }
    const QString device = bus.DeviceOf(s.interfaceName);
    if (!IsSet(device)) {
        s.what = "NetworkManager has no device " + s.interfaceName;
        return s;
    }
    s.device = device.toStdString();
    const QString active = bus.PathProperty(device, kDeviceInterface, "ActiveConnection");
    if (!IsSet(active)) {
        s.what = "NetworkManager: no connection active on " + s.interfaceName;
        return s;
    }
    // The active connection is a runtime object; its Connection property leads to the stored
    // profile it was started from.
    const QString profile = bus.PathProperty(active, kActiveInterface, "Connection");
    if (!IsSet(profile)) {
        s.what = "NetworkManager: the connection active on " + s.interfaceName + " names no profile";
        return s;
    }
    s.profile = profile.toStdString();
    s.profileUuid = bus.Property(active, kActiveInterface, "Uuid").toString().toStdString();
    s.profileName = bus.Property(active, kActiveInterface, "Id").toString().toStdString();
    // Read here rather than through IsGenerated, which cannot tell unreadable flags from a
    // person's profile. Here the unreadable case must not count as a saved profile.
    const QVariant flags = bus.Property(profile, kProfileInterface, "Flags");
    if (!flags.isValid()) {
        s.what = "NetworkManager: cannot read the flags of profile "
            + Quoted(s.profileName) + " on " + s.interfaceName;
        return s;
    }
    if (flags.toUInt() & (kFlagNmGenerated | kFlagExternal)) {
        s.what = "NetworkManager: " + s.interfaceName + " runs " + Quoted(s.profileName)
            + ", which it generated for an outside configuration";
        return s;
    }
    // The UUID is what RestoreNetManager searches by, so a profile whose UUID could not be read is
    // not recorded as saved.
    s.savedProfile = !s.profileUuid.empty();
    s.what = "NetworkManager: " + s.interfaceName + " runs profile "
        + Quoted(s.profileName) + " (" + s.profileUuid + ")";
    return s;
}

unsigned RestoreNetManager(const NetManagerSnapshot& snapshot, std::string& what)
{
    if (!snapshot.savedProfile) {
        what = "NetworkManager: no profile recorded, nothing to restore";
        return kNetManagerUnchanged;
    }
    const std::string name = Quoted(snapshot.profileName);
    const std::string& ifname = snapshot.interfaceName;
    Bus bus(kSnapshotMs);
    if (!bus.Connected() || !bus.HasNetworkManager()) {
        what = "NetworkManager is no longer on the system bus; " + name + " not restored";
        return kNetManagerRestoreFailed;
    }
    // Looked up again: object paths are NetworkManager's own and change when it restarts.
    const QString device = bus.DeviceOf(ifname);
    if (!IsSet(device)) {
        what = "NetworkManager has no device " + ifname + " any more; " + name + " not restored";
        return kNetManagerRestoreFailed;
    }
    const QDBusMessage byUuid =
        bus.Manager(QString::fromLatin1(kSettingsPath), QString::fromLatin1(kSettingsInterface),
                    QStringLiteral("GetConnectionByUuid"),
                    {QString::fromStdString(snapshot.profileUuid)});
    // A failed lookup leaves the path empty and is not reported yet: if the device runs another
    // profile of the person's, nothing needs restoring and the missing one does not matter.
    const QString profile = byUuid.type() == QDBusMessage::ReplyMessage && !byUuid.arguments().isEmpty()
        ? qvariant_cast<QDBusObjectPath>(byUuid.arguments().constFirst()).path()
        : QString();
    const QString active = bus.PathProperty(device, kDeviceInterface, "ActiveConnection");
    if (IsSet(active)) {
        const QString current = bus.PathProperty(active, kActiveInterface, "Connection");
        // Without the IsSet test, a failed lookup and an unreadable current profile would both be
        // empty, compare equal and pass for unchanged.
        if (IsSet(profile) && current == profile) {
            what = "NetworkManager: " + name + " is active on " + ifname + " as before";
            return kNetManagerUnchanged;
        }
        // When the current profile cannot be determined, the device is left alone too; only one
        // known to be generated is replaced.
        if (!IsSet(current) || !bus.IsGenerated(current)) {
            what = "NetworkManager: " + ifname + " runs another profile, "
                + Quoted(bus.Property(active, kActiveInterface, "Id").toString().toStdString())
                + "; left as it is";
            return kNetManagerUnchanged;
        }
        what = "NetworkManager took " + ifname + " for an outside configuration";
    } else {
        what = "NetworkManager: no connection active on " + ifname;
    }
    // From here on the device needs its profile back, and what already holds the first half of the
    // line; the outcomes below append to it.
    if (!IsSet(profile)) {
        what += "; profile " + name + " is gone, not restored";
        return kNetManagerRestoreFailed;
    }

    // The lookups may have used up most of the first budget, so the request gets a fresh one. The
    // cap is passed to the call as well, since the default would still cut it to 500 ms.
    bus.ExtendDeadline(kActivateCallMs);
    const QDBusMessage reply =
        bus.Manager(QString::fromLatin1(kManagerPath), QString::fromLatin1(kManagerInterface),
                    QStringLiteral("ActivateConnection"),
                    {QVariant::fromValue(QDBusObjectPath(profile)),
                     QVariant::fromValue(QDBusObjectPath(device)),
                     QVariant::fromValue(QDBusObjectPath(QStringLiteral("/")))},
                    kActivateCallMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        what += "; activating " + name + " failed: " + reply.errorMessage().toStdString();
        return kNetManagerRestoreFailed;
    }
    // The reply names the new active connection but comes before the activation is complete, hence
    // the polling below.
    const QString started = qvariant_cast<QDBusObjectPath>(reply.arguments().constFirst()).path();

    bus.ExtendDeadline(kActivateWaitMs);
    const QDeadlineTimer until(kActivateWaitMs);
    while (!until.hasExpired()) {
        // The state alone proves nothing, because a device taken over from outside can be
        // activated as well; its active connection must also be the one just started.
        const QVariant state = bus.Property(device, kDeviceInterface, "State");
        if (state.isValid() && state.toUInt() == kDeviceActivated
            && bus.PathProperty(device, kDeviceInterface, "ActiveConnection") == started) {
            what += "; " + name + " activated again";
            return kNetManagerReactivated;
        }
        const QVariant startedState = bus.Property(started, kActiveInterface, "State");
        // An active connection whose state cannot be read counts as ended, just like a deactivated
        // one, so the loop does not sit out the full wait.
        if (!startedState.isValid() || startedState.toUInt() == kActiveDeactivated) {
            what += "; the activation of " + name + " ended without success";
            return kNetManagerRestoreFailed;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    // The request is not withdrawn on running out of time, so NetworkManager may still finish the
    // activation after this returns failure.
    what += "; " + name + " asked for, not activated within "
        + std::to_string(kActivateWaitMs / 1000) + " s";
    return kNetManagerRestoreFailed;
}

}  // namespace platform

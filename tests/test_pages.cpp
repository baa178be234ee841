// The pages' own logic on real widgets (offscreen), where the lab adds nothing: the
// rescue steps of the status page, and the progress numbers and step order of the
// transfer page with the workers replaced by completions the test posts itself, the
// restart wait against real web servers beyond real links, and Exit with the address held.
#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QProcess>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QtTest>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sched.h>
#include <net/if.h>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "app/RescuePageDlg.h"
#include "app/RescueSession.h"
#include "app/Text.h"
#include "device/Worker.h"
#include "platform/Addresses.h"
#include "platform/Controls.h"
#include "platform/Link.h"
#include "platform/Net.h"
#include "platform/MessageBox.h"
#include "platform/Thread.h"
#include "res/InterfaceMessages.h"
#include "res/Resources.h"
#include "tests/support/Ip.h"
#include "tests/support/NetNamespace.h"

namespace {

using testsupport::Ip;

QWidget* PageWidget(CRescuePageDlg& page)
{
    return static_cast<QWidget*>(page.NativeWidget());
}

// RunPage's result for a page that did not end by itself within its limit.
constexpr int kPageTimedOut = -1;

// Runs page modally; calls step() from the page's own loop every 20 ms until it returns
// false. Returns DoModal's result. A page still running after limitMs (a check let
// through what it should have refused, a step that waits for what never comes) fails
// the test with a message, not by ctest's limit much later: the dialogs over the page
// are closed, the page is ended, and the result is kPageTimedOut.
int RunPage(CRescuePageDlg& page, const std::function<bool()>& step, int limitMs = 60000)
{
    QElapsedTimer since;
    since.start();
    bool stepping = true, timedOut = false, ended = false;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (since.elapsed() > limitMs) {
            // A dialog over the page runs its own loop: it goes first, one a tick.
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* dialog = qobject_cast<QDialog*>(modal); dialog && modal != PageWidget(page))
                dialog->reject();
            else if (!ended) {
                page.EndDialog(platform::IDCANCEL);
                ended = true;
            }
            timedOut = true;
            return;
        }
        if (stepping && !step())
            stepping = false;
    });
    ticker.start(20);
    const int result = page.DoModal();
    if (timedOut) {
        const QByteArray message =
            QString("page %1 still running after %2 s").arg(page.PageId()).arg(limitMs / 1000).toUtf8();
        QTest::qFail(message.constData(), __FILE__, __LINE__);
        return kPageTimedOut;
    }
    return result;
}

std::string Load(unsigned id)
{
    std::string text;
    res::LoadString(id, text);
    return text;
}

bool HasTemporaryAddress(const char* dev)
{
    QProcess p;
    p.start("ip", {"-4", "-o", "addr", "show", "dev", dev});
    p.waitForFinished(10000);
    return p.readAllStandardOutput().contains(
        QString("%1/%2").arg(platform::kTemporaryAddress).arg(platform::kTemporaryPrefixLength).toLatin1());
}

void ResetSession()
{
    g_strDeviceAddress = platform::kFactoryDeviceAddress;
    g_strVersionReply.clear();
    g_strUpdateFilePath.clear();
    g_nSettingsChoice = 0;
    g_bRescueMode = 0;
    g_nRescueStep = 0;
    g_dwIfIndex = 0;
    g_routeIfIndex = 0;
    g_ulNteContext = 0;
    g_strNewVersion.clear();
    g_interfaceName.clear();
}

// The order in which requests reached a set of web servers, each named by its address.
class RequestLog {
public:
    // Records one request to host; returns its number among all requests, from 1.
    std::size_t Add(const std::string& host)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hosts.push_back(host);
        return m_hosts.size();
    }
    QStringList Hosts()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        QStringList hosts;
        for (const std::string& host : m_hosts)
            hosts << QString::fromStdString(host);
        return hosts;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_hosts;
};

// The far end of a link, in a network namespace of its own: a process that sleeps in it.
// The namespace and the veth end moved there go with the process.
class FarEnd {
public:
    ~FarEnd()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();   // QProcess's own child, never another pid
            m_process.waitForFinished(5000);
        }
    }
    // Makes the namespace and moves peer (a veth end of this namespace) into it, up.
    bool Start(const QString& peer)
    {
        m_process.start("unshare", {"--net", "sleep", "600"});
        if (!m_process.waitForStarted(5000) || m_process.processId() <= 0)
            return false;
        // unshare has made the namespace once its process's differs from ours.
        const std::string own = NamespaceOf("/proc/self/ns/net");
        const std::string far = "/proc/" + std::to_string(m_process.processId()) + "/ns/net";
        if (own.empty() || !QTest::qWaitFor([&] { const std::string t = NamespaceOf(far); return !t.empty() && t != own; }, 5000))
            return false;
        return Ip(QString("link set %1 netns %2").arg(peer).arg(m_process.processId()))
            && Run("link set lo up") && Run(QString("link set %1 up").arg(peer));
    }
    bool Run(const QString& ipLine) const
    {
        return Ip(ipLine, false, {"nsenter", "-t", QString::number(m_process.processId()), "-n"});
    }
    // The namespace, for a socket to be made there; -1 when it cannot be opened.
    int OpenNamespace() const
    {
        return ::open(QString("/proc/%1/ns/net").arg(m_process.processId()).toLatin1().constData(), O_RDONLY | O_CLOEXEC);
    }

private:
    // "net:[INODE]" of a /proc/.../ns/net link, or empty.
    static std::string NamespaceOf(const std::string& link)
    {
        char target[64];
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
        return n > 0 ? std::string(target, std::size_t(n)) : std::string();
    }
    QProcess m_process;
};


// A device's web server on port 80 of one address, on a thread of its own: each request
// is answered with a status line of answer(seconds since the server started, the
// request's number from 1: in log when one is given, else this server's) and, for 200,
// body. Counts the requests.
class WebServer {
public:
    std::function<int(double, std::size_t)> answer = [](double, std::size_t) { return 200; };
    std::string body = "2.11\n";
    RequestLog* log = nullptr;
    std::atomic<int> requests{0};

    // Listens on address; with farEnd, in that namespace (its socket is made there).
    bool Start(const char* address, const FarEnd* farEnd = nullptr)
    {
        m_address = address;
        if (farEnd) {
            const int own = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
            const int far = farEnd->OpenNamespace();
            if (own >= 0 && far >= 0 && ::setns(far, CLONE_NEWNET) == 0) {
                m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                const bool back = ::setns(own, CLONE_NEWNET) == 0;
                if (!back)
                    qFatal("cannot return to the test's own network namespace");
            }
            for (int fd : {own, far})
                if (fd >= 0)
                    ::close(fd);
        } else {
            m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        }
        const int on = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(80);
        ::inet_pton(AF_INET, address, &sa.sin_addr);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(m_fd, 8) != 0)
            return false;
        m_started = std::chrono::steady_clock::now();
        m_thread = std::thread([this] { Run(); });
        return true;
    }
    ~WebServer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }

private:
    void Run()
    {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            std::string head;
            char buffer[512];
            pollfd q{c, POLLIN, 0};
            while (head.find("\r\n\r\n") == std::string::npos && ::poll(&q, 1, 2000) > 0) {
                const ssize_t n = ::read(c, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                head.append(buffer, std::size_t(n));
            }
            const auto nth = static_cast<std::size_t>(++requests);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - m_started).count();
            const int status = answer(seconds, log ? log->Add(m_address) : nth);
            const std::string reply = status == 200
                ? "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + body
                : "HTTP/1.0 " + std::to_string(status) + " Not Ready\r\nContent-Length: 0\r\n\r\n";
            (void)!::write(c, reply.data(), reply.size());
            ::close(c);
        }
    }
    std::string m_address;
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::chrono::steady_clock::time_point m_started;
};

}  // namespace

class TestPages : public QObject {
    Q_OBJECT

    bool m_inNamespace = false;
    std::string m_reason;

private slots:
    void initTestCase()
    {
        m_inNamespace = testsupport::EnterPrivateNetNamespace(m_reason);
    }
    void init() { ResetSession(); }

    // Device text among the wizard's words: bidi controls dropped, the rest isolated.
    void deviceTextIsIsolated_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("shown");
        const QByteArray fsi("\xE2\x81\xA8"), pdi("\xE2\x81\xA9");
        QTest::newRow("plain") << QByteArray("2.10") << fsi + "2.10" + pdi;
        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("RLO reorders the sentence") << QByteArray("\xE2\x80\xAE" "01.2") << fsi + "01.2" + pdi;
        QTest::newRow("own isolates and marks") << QByteArray("\xE2\x81\xA6" "2\xE2\x80\x8F.1\xE2\x81\xA9\xD8\x9C")
                                                << fsi + "2.1" + pdi;
        QTest::newRow("embeddings U+202A-202D") << QByteArray("\xE2\x80\xAA" "a\xE2\x80\xAB" "b\xE2\x80\xAC" "c\xE2\x80\xAD")
                                                << fsi + "abc" + pdi;
        QTest::newRow("other UTF-8 stays") << QByteArray("v\xC3\xA9 \xE2\x80\x94 \xD8\xA7") << fsi + "v\xC3\xA9 \xE2\x80\x94 \xD8\xA7" + pdi;
    }
    void deviceTextIsIsolated()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, shown);
        QCOMPARE(QByteArray::fromStdString(IsolatedDeviceText(reply.toStdString())), shown);
    }

    void webPageIsNotAVersion_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("webPage");
        QTest::newRow("version") << QByteArray("2.10") << false;
        QTest::newRow("two lines") << QByteArray("2.10\nbuild 7") << false;
        QTest::newRow("a less-than inside") << QByteArray("2.10 <beta") << false;
        QTest::newRow("html") << QByteArray("<html><body>Router</body></html>") << true;
        QTest::newRow("doctype after space") << QByteArray("\n  <!DOCTYPE html>\n<title>x</title>") << true;
        QTest::newRow("markup later, any case") << QByteArray("Welcome\n<HTML>") << true;
    }
    void webPageIsNotAVersion()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, webPage);
        QCOMPARE(LooksLikeWebPage(reply.toStdString()), webPage);
    }

    // The restart wait on a real web server that answers 503 while it starts: about one
    // request a second, never a flood, and the line tells the time waited.
    void restartWaitPacesNotReadyDevice()
    {
        REQUIRE_NET_NAMESPACE(m_inNamespace, m_reason);
        WebServer web;
        web.answer = [](double seconds, std::size_t) { return seconds < 20 ? 503 : 200; };
        QVERIFY(web.Start("127.0.0.1"));
        g_strDeviceAddress = "127.0.0.1";
        CRescuePageDlg page(res::IDD_RESTART_WAIT);
        std::string shown;
        const int result = RunPage(page, [&] {
            if (platform::Control* line = page.GetDlgItem(res::IDC_MESSAGE))
                shown = line->GetWindowText();
            return true;
        });
        QCOMPARE(result, platform::IDOK);
        QCOMPARE(g_strNewVersion, std::string("2.11"));
        QVERIFY2(web.requests >= 2 && web.requests <= 22, qPrintable(QString("%1 requests").arg(web.requests.load())));
        // Most of the 20 s had passed at the end.
        const std::string prefix = "Waiting for your Norvane to restart: ";
        QVERIFY2(shown.rfind(prefix, 0) == 0 && std::atoi(shown.c_str() + prefix.size()) >= 15, shown.c_str());
    }

    // Which addresses the restart wait asks, in which order: the device's LAN address
    // found at the start and, while the temporary address is held, its factory address,
    // first the one the settings chosen put it at; after a rescue also a default gateway
    // on the device's link (a lease it hands out again), never the start's gateway when
    // that route ran over another link (a home router beyond Wi-Fi or a second card).
    // Real links: the device beyond d0 (10.62.0.1 and the factory address), a home router
    // beyond h0 (10.61.0.1, a web page). The device answers 503 to the first round of
    // requests, the version after; the log of requests shows the page's list.
    void restartWaitAsks_data()
    {
        QTest::addColumn<int>("rescue");
        QTest::addColumn<int>("settings");
        QTest::addColumn<bool>("held");         // the temporary address is on d0
        QTest::addColumn<QString>("startVia");  // the start's default route: d0, h0 or none
        QTest::addColumn<bool>("lease");        // a default route via the device on d0 now
        QTest::addColumn<QStringList>("asked"); // the first round, in order
        const QString lan = "10.62.0.1", factory = platform::kFactoryDeviceAddress;
        QTest::newRow("upgrade, kept settings, no address held") << 0 << 0 << false << "d0" << true << QStringList{lan};
        QTest::newRow("upgrade, kept settings") << 0 << 0 << true << "d0" << true << QStringList{lan, factory};
        QTest::newRow("upgrade, default settings") << 0 << 1 << true << "d0" << true << QStringList{factory, lan};
        QTest::newRow("rescue, start route on the device's link") << 1 << 0 << true << "d0" << true
                                                                  << QStringList{lan, factory};
        QTest::newRow("rescue, start route via the home router, lease on the device's link")
            << 1 << 0 << true << "h0" << true << QStringList{factory, lan};
        QTest::newRow("rescue, start route via the home router, no lease") << 1 << 0 << true << "h0" << false
                                                                           << QStringList{factory};
        QTest::newRow("rescue, no start route, lease on the device's link") << 1 << 0 << true << "none" << true
                                                                            << QStringList{factory, lan};
    }
    void restartWaitAsks()
    {
        REQUIRE_NET_NAMESPACE(m_inNamespace, m_reason);
        QFETCH(int, rescue);
        QFETCH(int, settings);
        QFETCH(bool, held);
        QFETCH(QString, startVia);
        QFETCH(bool, lease);
        QFETCH(QStringList, asked);
        const QString lan = "10.62.0.1", home = "10.61.0.1";
        FarEnd device, router;
        struct Links {
            ~Links()
            {
                for (const char* dev : {"d0", "h0"})
                    Ip(QString("link del %1").arg(dev), true);
            }
        } links;
        QVERIFY(testsupport::AddVethPair("d0", "d0peer") && testsupport::AddVethPair("h0", "h0peer"));
        QVERIFY(device.Start("d0peer"));
        QVERIFY(router.Start("h0peer"));
        QVERIFY(Ip("link set d0 up") && Ip("link set h0 up"));
        QVERIFY(Ip("addr add 10.62.0.2/24 dev d0") && Ip("addr add 10.61.0.2/24 dev h0"));
        QVERIFY(device.Run("addr add " + lan + "/24 dev d0peer"));
        QVERIFY(device.Run(QString("addr add %1/%2 dev d0peer").arg(platform::kFactoryDeviceAddress).arg(platform::kTemporaryPrefixLength)));
        QVERIFY(router.Run("addr add " + home + "/24 dev h0peer"));
        if (held)
            QVERIFY(Ip(QString("addr add %1/%2 dev d0").arg(platform::kTemporaryAddress).arg(platform::kTemporaryPrefixLength)));
        // The home router's route wins on metric wherever it is there.
        if (startVia == "h0")
            QVERIFY(Ip("route add default via " + home + " dev h0 metric 10"));
        if (lease)
            QVERIFY(Ip("route add default via " + lan + " dev d0 metric 100"));

        RequestLog log;
        WebServer atLan, atFactory, atHome;
        const std::size_t round = std::size_t(asked.size());
        for (WebServer* web : {&atLan, &atFactory, &atHome})
            web->log = &log;
        for (WebServer* web : {&atLan, &atFactory})
            web->answer = [round](double, std::size_t nth) { return nth > round ? 200 : 503; };
        atHome.body = "<html><body>Home router</body></html>\n";
        QVERIFY(atLan.Start(lan.toLatin1().constData(), &device));
        QVERIFY(atFactory.Start(platform::kFactoryDeviceAddress, &device));
        QVERIFY(atHome.Start(home.toLatin1().constData(), &router));

        g_bRescueMode = rescue;
        g_nSettingsChoice = settings;
        g_dwIfIndex = if_nametoindex("d0");
        g_routeIfIndex = startVia == "none" ? 0 : if_nametoindex(startVia.toLatin1().constData());
        g_strDeviceAddress = startVia == "h0" ? home.toStdString()
            : startVia == "d0" ? lan.toStdString() : std::string(platform::kFactoryDeviceAddress);
        // A context that names no address of ours: the page asks as it does while it
        // holds one, and its removal changes nothing.
        g_ulNteContext = held ? 0x7fffffffu : 0;
        CRescuePageDlg page(res::IDD_RESTART_WAIT);
        const int result = RunPage(page, [] { return true; });
        const QStringList hosts = log.Hosts();
        QCOMPARE(result, platform::IDOK);
        QCOMPARE(g_strNewVersion, std::string("2.11"));
        QCOMPARE(hosts.mid(0, asked.size()), asked);
        for (const QString& host : hosts)
            QVERIFY2(asked.contains(host), qPrintable("asked " + host + ": " + hosts.join(' ')));
    }

    // Exit takes the temporary address off itself, before the wizard ends: seen while this
    // process, and so the helper keeping the address, still runs (that helper removes it
    // anyway once the wizard's end closes its pipe, which hides a wizard that forgot to).
    // The address is held on x0 by the real helper; Esc, then Exit on the confirmation.
    void exitRemovesTheAddress_data()
    {
        QTest::addColumn<unsigned>("page");
        QTest::newRow("105 transfer") << unsigned(res::IDD_TRANSFER);
        QTest::newRow("106 restart wait") << unsigned(res::IDD_RESTART_WAIT);
    }
    void exitRemovesTheAddress()
    {
        REQUIRE_NET_NAMESPACE(m_inNamespace, m_reason);
        QFETCH(unsigned, page);
        struct Link {
            ~Link()
            {
                platform::DeleteAllIPAddresses();
                platform::SetAddressHelperPath("");
                Ip("link del x0", true);
            }
        } link;
        QVERIFY(testsupport::AddVethPair("x0", "x0peer"));
        QVERIFY(Ip("link set x0 up") && Ip("link set x0peer up"));
        platform::SetAddressHelperPath(ZEMBRIK_BINARY_DIR "/zembrik-netaddr");
        std::uint32_t context = 0, instance = 0;
        QCOMPARE(platform::AddIPAddress(platform::kTemporaryAddress, platform::kTemporaryMask, if_nametoindex("x0"),
                                        context, instance),
                 unsigned(platform::kNetOk));
        QVERIFY(HasTemporaryAddress("x0"));
        g_ulNteContext = context;
        g_dwIfIndex = if_nametoindex("x0");
        g_strDeviceAddress = "10.63.0.1";   // no route: the restart wait's requests fail
        QTemporaryDir dir;
        g_strUpdateFilePath = dir.filePath("NRVA-test.bin").toStdString();
        std::ofstream(g_strUpdateFilePath, std::ios::binary) << std::string(1000, 'x');
        // The transfer page's workers never start: it waits as during the upload.
        platform::FailNextThreadCreations(page == res::IDD_TRANSFER ? 1000 : 0);
        CRescuePageDlg dialog(page);
        int stage = 0;
        const int result = RunPage(dialog, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (stage == 0 && modal == PageWidget(dialog)) {
                // Sent once this tick has returned: the confirmation runs its own loop.
                QTimer::singleShot(0, [&dialog] { QTest::keyClick(PageWidget(dialog), Qt::Key_Escape); });
                stage = 1;
            } else if (stage == 1 && modal && modal != PageWidget(dialog)) {
                QTimer::singleShot(0, [modal] { QTest::keyClick(modal, Qt::Key_Escape); });   // Exit
                stage = 2;
                return false;
            }
            return true;
        });
        platform::FailNextThreadCreations(0);
        const bool left = HasTemporaryAddress("x0");
        QCOMPARE(result, platform::IDCANCEL);
        QCOMPARE(stage, 2);
        QVERIFY2(!left, "the address was still there after Exit");
        QCOMPARE(platform::DeleteIPAddress(context), unsigned(platform::kNetAddressMissing));   // removed before
    }

    void formatTakesTextAsArgument_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("version") << "is v%s." << "2.10" << "is v2.10.";
        QTest::newRow("percent in text") << "v%s." << "100%s %d" << "v100%s %d.";
        QTest::newRow("lines") << "v%s." << "a\nb" << "va\nb.";
        QTest::newRow("markup") << "v%s." << "<b>x</b>" << "v<b>x</b>.";
        QTest::newRow("empty") << "v%s." << "" << "v.";
        QTest::newRow("second %s stays") << "%s/%s" << "x" << "x/%s";
    }
    void formatTakesTextAsArgument()
    {
        QFETCH(QString, format);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(QString::fromStdString(FormatWithText(format.toStdString(), text.toStdString())), expected);
    }

    void fileNameOfPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::newRow("unix") << "/home/u/NRVA-2.11.bin" << "NRVA-2.11.bin";
        QTest::newRow("bare") << "NRVA" << "NRVA";
        QTest::newRow("backslash") << "C:\\x\\NRVA.img" << "NRVA.img";
        QTest::newRow("colon") << "/tmp/a:NRVA" << "NRVA";
        QTest::newRow("long") << QString("/x/") + QString(300, 'n') << QString(255, 'n');
    }
    void fileNameOfPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, name);
        QCOMPARE(QString::fromStdString(FileNameOfPath(path.toStdString())), name);
    }

    // No default route: the rescue outcome at once, then the four presses.
    void statusRescueSteps()
    {
        if (!m_inNamespace)
            QSKIP(m_reason.c_str());
        CRescuePageDlg page(res::IDD_STATUS);
        struct Row { std::string message; std::string button; int step; };
        const std::vector<Row> rows = {
            {Load(res::IDS_STATUS_BROKEN), Load(res::IDS_RESCUE_BUTTON), 0},
            {Load(res::IDS_RESCUE_STEP1), Load(res::IDS_NEXT_BUTTON), 1},
            {Load(res::IDS_RESCUE_STEP2), Load(res::IDS_NEXT_BUTTON), 2},
            {Load(res::IDS_RESCUE_STEP3), Load(res::IDS_NEXT_BUTTON), 3},
        };
        std::size_t row = 0;
        std::vector<std::string> problems;
        const int result = RunPage(page, [&] {
            platform::Control* ok = page.GetDlgItem(platform::IDOK);
            platform::Control* message = page.GetDlgItem(res::IDC_MESSAGE);
            if (!ok || !message)
                return true;
            if (!ok->IsWindowVisible())
                return true;
            // Enlarged to twice its bottom edge: from 43 to about 86 dialog units, over
            // the hidden progress bar (50 to 64) and just above the buttons (87).
            const platform::Rect text = message->GetWindowPlacement();
            const platform::Rect bar = page.GetDlgItem(res::IDC_PROGRESS)->GetWindowPlacement();
            if (row == 0 && !(text.bottom > bar.bottom && text.bottom <= ok->GetWindowPlacement().top + 2))
                problems.push_back("message not enlarged to twice its bottom edge");
            if (row < rows.size()) {
                if (message->GetWindowText() != rows[row].message)
                    problems.push_back("message of row " + std::to_string(row));
                if (ok->GetWindowText() != rows[row].button)
                    problems.push_back("button of row " + std::to_string(row));
                if (g_nRescueStep != rows[row].step)
                    problems.push_back("step of row " + std::to_string(row));
            }
            ++row;
            QTest::keyClick(PageWidget(page), Qt::Key_Return);
            return row <= rows.size();
        });
        QVERIFY2(problems.empty(), problems.empty() ? "" : problems.front().c_str());
        QCOMPARE(result, platform::IDOK);
        QCOMPARE(row, rows.size());   // the fourth press ended the page
        QCOMPARE(g_bRescueMode, 1);
        QCOMPARE(g_nRescueStep, 3);
        QCOMPARE(g_dwIfIndex, 0u);
        QCOMPARE(g_strDeviceAddress, std::string(platform::kFactoryDeviceAddress));
        QVERIFY(g_strVersionReply.empty());
    }

    // Esc on each kind of page: the exit confirmation over the page, where Continue
    // returns to the page as it was; on the finish page and on the confirmation itself
    // the page ends at once with Cancel.
    void cancelPerPage_data()
    {
        QTest::addColumn<unsigned>("page");
        QTest::addColumn<bool>("confirms");
        QTest::newRow("102 agreement") << unsigned(res::IDD_AGREEMENT) << true;
        QTest::newRow("103 status") << unsigned(res::IDD_STATUS) << true;
        QTest::newRow("104 update file") << unsigned(res::IDD_UPDATE_FILE) << true;
        QTest::newRow("107 finish") << unsigned(res::IDD_FINISH) << false;
        QTest::newRow("108 exit confirmation") << unsigned(res::IDD_CONFIRM_EXIT) << false;
    }
    void cancelPerPage()
    {
        // The status page looks up the default route and would ask the gateway.
        if (!m_inNamespace)
            QSKIP(m_reason.c_str());
        QFETCH(unsigned, page);
        QFETCH(bool, confirms);
        CRescuePageDlg dialog(page);
        QWidget* confirmation = nullptr;
        bool backOnPage = false;
        int stage = 0;
        const int result = RunPage(dialog, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (stage == 0 && modal == PageWidget(dialog)) {
                // Sent once this tick has returned: the confirmation runs its own loop.
                QTimer::singleShot(0, [&dialog] { QTest::keyClick(PageWidget(dialog), Qt::Key_Escape); });
                stage = 1;
            } else if (stage == 1 && modal && modal != PageWidget(dialog)) {
                confirmation = modal;
                QTimer::singleShot(0, [modal] { QTest::keyClick(modal, Qt::Key_Return); });   // Continue
                stage = 2;
            } else if (stage == 2 && modal == PageWidget(dialog)) {
                backOnPage = true;
                dialog.EndDialog(platform::IDOK);
                return false;
            }
            return true;
        });
        if (confirms) {
            QVERIFY2(confirmation, "no exit confirmation");
            QVERIFY(backOnPage);
            QCOMPARE(result, platform::IDOK);
        } else {
            QVERIFY2(!confirmation, "an exit confirmation over a page that ends at once");
            QCOMPARE(result, platform::IDCANCEL);
        }
    }

    // Enter on the pages whose OK is the base OK or the update-file page's: the page ends
    // with OK, the settings radios saved only on the update-file page; with no update
    // file the file-open dialog opens instead.
    void okPerPage_data()
    {
        QTest::addColumn<unsigned>("page");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("browses");
        QTest::addColumn<int>("settings");   // g_nSettingsChoice after the page, from 0
        QTest::newRow("102 agreement") << unsigned(res::IDD_AGREEMENT) << "" << platform::IDOK << false << 0;
        QTest::newRow("104 with a file") << unsigned(res::IDD_UPDATE_FILE) << "/tmp/NRVA-x.bin" << platform::IDOK
                                         << false << 1;
        QTest::newRow("104 without a file") << unsigned(res::IDD_UPDATE_FILE) << "" << platform::IDCANCEL << true
                                            << 0;
        QTest::newRow("107 finish") << unsigned(res::IDD_FINISH) << "" << platform::IDOK << false << 0;
        QTest::newRow("108 exit confirmation") << unsigned(res::IDD_CONFIRM_EXIT) << "" << platform::IDOK << false
                                               << 0;
    }
    void okPerPage()
    {
        QFETCH(unsigned, page);
        QFETCH(QString, path);
        QFETCH(int, result);
        QFETCH(bool, browses);
        QFETCH(int, settings);
        g_strUpdateFilePath = path.toStdString();
        CRescuePageDlg dialog(page);
        bool browsed = false;
        int stage = 0;
        const int ended = RunPage(dialog, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (stage == 0 && modal == PageWidget(dialog)) {
                // Sent once this tick has returned: a file-open dialog runs its own loop.
                QTimer::singleShot(0, [&dialog] { QTest::keyClick(PageWidget(dialog), Qt::Key_Return); });
                stage = 1;
            } else if (stage == 1 && modal && modal != PageWidget(dialog)) {
                browsed = true;
                QTimer::singleShot(0, [modal] { QTest::keyClick(modal, Qt::Key_Escape); });
                stage = 2;
            } else if (stage == 2 && modal == PageWidget(dialog)) {
                dialog.EndDialog(platform::IDCANCEL);
                return false;
            }
            return true;
        });
        QCOMPARE(ended, result);
        QCOMPARE(browsed, browses);
        QCOMPARE(g_nSettingsChoice, settings);
        QCOMPARE(QString::fromStdString(g_strUpdateFilePath), path);
    }

    // The transfer page's steps per path, with every worker's thread creation failing so
    // that only the completions the test posts move the page on.
    void transferSteps_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("settings");
        QTest::addColumn<int>("rescue");
        QTest::addColumn<QStringList>("requests");
        QTest::newRow("keep, 0 bytes") << 0 << 0 << 0 << QStringList{"backup", "upgrade"};
        QTest::newRow("keep, 1 MiB") << (1 << 20) << 0 << 0 << QStringList{"backup", "upgrade"};
        QTest::newRow("default, 1 MiB") << (1 << 20) << 1 << 0 << QStringList{"upgrade"};
        QTest::newRow("rescue, 513 bytes") << 513 << 0 << 1 << QStringList{};
    }
    void transferSteps()
    {
        QFETCH(int, length);
        QFETCH(int, settings);
        QFETCH(int, rescue);
        QFETCH(QStringList, requests);

        QTemporaryDir dir;
        const std::string path = dir.filePath("NRVA-test.bin").toStdString();
        std::ofstream(path, std::ios::binary) << std::string(static_cast<std::size_t>(length), 'x');
        g_strUpdateFilePath = path;
        g_nSettingsChoice = settings;
        g_bRescueMode = rescue;
        const int top = length / 512 + 3400;

        platform::FailNextThreadCreations(1000);
        CRescuePageDlg page(res::IDD_TRANSFER);
        QStringList seen;
        std::vector<std::string> problems;
        int phase = 0;
        int lastPos = -1;
        const int result = RunPage(page, [&] {
            platform::ProgressCtrl* bar = page.GetProgressItem(res::IDC_PROGRESS);
            const device::CgiRequestJob& cgi = page.CgiJob();
            int lower = 0, upper = 0;
            bar->GetRange(lower, upper);
            if (phase == 0 && upper == 100)
                return true;   // first tick not yet handled
            const std::string format = cgi.pszPathFormat ? cgi.pszPathFormat : "";
            if (phase < requests.size()) {
                const QString kind = format == device::kBackupCfgPath ? "backup"
                    : format == device::kUpgradeModePath ? "upgrade" : "?";
                seen << kind;
                if (upper != top + 2000)
                    problems.push_back("CGI phase range " + std::to_string(upper));
                if (kind == "upgrade" && bar->GetPos() != lastPos + 1 && lastPos >= 0)
                    problems.push_back("no step at the upgrade-mode start");
                lastPos = bar->GetPos();
                ++phase;
                platform::PostTimer(page.Handle(), device::DONE_CGI);
                return true;
            }
            if (phase == requests.size()) {
                if (upper != top || lower != 0)
                    problems.push_back("address phase range " + std::to_string(upper));
                if (page.AddressJobRecord().m_bAddressJobStarted != 1)
                    problems.push_back("address worker not started");
                ++phase;
                platform::PostTimer(page.Handle(), device::DONE_ADDRESS);
                return true;
            }
            // The address worker never ran, so its bDone is 0 and no upload starts.
            if (page.TftpJob().bStarted.load() != 0)
                problems.push_back("upload started without the address worker's end");
            page.EndDialog(platform::IDOK);
            return false;
        });
        platform::FailNextThreadCreations(0);
        QCOMPARE(result, platform::IDOK);
        QVERIFY2(problems.empty(), problems.empty() ? "" : problems.front().c_str());
        QCOMPARE(seen, requests);
    }

    // No default route and four links with carrier, on each of which the factory address
    // answers (it is on this PC's loopback, and Linux answers ARP for any of its own
    // addresses on every link): the address worker cannot choose, so
    // the page lists the PC's interfaces (loopback left out), the first candidate selected
    // and the keyboard on the list; Esc there is the exit confirmation, whose Continue
    // returns to the list. The person's choice, by the keyboard or a double-click,
    // restarts the worker with that name, and the address goes there. Real worker, real
    // helper, in the test's own namespace.
    void transferListsInterfacesToChoose_data()
    {
        QTest::addColumn<bool>("mouse");
        QTest::newRow("arrows and Enter") << false;
        QTest::newRow("double-click") << true;
    }
    void transferListsInterfacesToChoose()
    {
        if (!m_inNamespace)
            QSKIP(m_reason.c_str());
        QFETCH(bool, mouse);
        const QString factory = QString("%1/32 dev lo").arg(platform::kFactoryDeviceAddress);
        struct OnLoopback {
            QString address;
            ~OnLoopback() { Ip("addr del " + address); }
        } onLoopback{factory};
        QVERIFY(Ip("addr add " + factory));
        QVERIFY(Ip("link add p0 type veth peer name p0peer"));
        QVERIFY(Ip("link add p1 type veth peer name p1peer"));
        for (const char* dev : {"p0", "p0peer", "p1", "p1peer"})
            QVERIFY(Ip(QString("link set %1 up").arg(dev)));
        platform::SetAddressHelperPath(ZEMBRIK_BINARY_DIR "/zembrik-netaddr");
        QTemporaryDir dir;
        const std::string path = dir.filePath("NRVA-test.bin").toStdString();
        std::ofstream(path, std::ios::binary) << std::string(1000, 'x');
        g_strUpdateFilePath = path;
        g_bRescueMode = 1;   // straight to the address worker

        CRescuePageDlg page(res::IDD_TRANSFER);
        std::vector<std::string> problems;
        QStringList lines, expected, boxes;
        QString selectedLine, prompt, candidates;
        bool focusOnList = false, barHidden = false, chosen = false, barBack = false;
        int escaped = 0;   // the keyboard row: 1 Esc pressed on the list, 2 Continue pressed
        const int result = RunPage(page, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                boxes << box->text();
                QTest::keyClick(box, Qt::Key_Return);
                return true;
            }
            if (!boxes.isEmpty()) {
                page.EndDialog(platform::IDCANCEL);
                return false;
            }
            platform::ListCtrl* list = platform::GetListItem(page, res::IDC_INTERFACE_LIST);
            auto* view = PageWidget(page)->findChild<QListWidget*>(QString("zembrik-ctl-%1").arg(res::IDC_INTERFACE_LIST));
            QWidget* modal = QApplication::activeModalWidget();
            if (escaped == 1 && modal && modal != PageWidget(page)) {
                // The exit confirmation over the list: Continue goes back to it.
                escaped = 2;
                QTimer::singleShot(0, [modal] { QTest::keyClick(modal, Qt::Key_Return); });
                return true;
            }
            if (modal != PageWidget(page))
                return true;
            if (!mouse && escaped == 0 && list && view && list->IsWindowVisible()) {
                escaped = 1;
                QTimer::singleShot(0, [view] { QTest::keyClick(view, Qt::Key_Escape); });
                return true;
            }
            if (!chosen && (mouse || escaped == 2) && list && view && list->IsWindowVisible()) {
                chosen = true;
                for (int i = 0; i < list->GetCount(); ++i)
                    lines << QString::fromStdString(list->GetText(i));
                for (const platform::LinkFacts& link : platform::ListLinks())
                    if (link.name != "lo")
                        expected << QString::fromStdString(
                            res::InterfaceListLine(link.name, res::ListedLinkKind::Virtual, true, true));
                selectedLine = QString::fromStdString(list->GetText(list->GetCurSel()));
                candidates = QString::fromStdString(page.AddressJobRecord().interfaceNames);
                prompt = QString::fromStdString(page.GetDlgItem(res::IDC_MESSAGE)->GetWindowText());
                focusOnList = PageWidget(page)->focusWidget() == view;
                barHidden = !page.GetDlgItem(res::IDC_PROGRESS)->IsWindowVisible();
                QTimer::singleShot(0, [&page, list, view, mouse] {
                    int row = 0;
                    while (row < list->GetCount() && list->GetText(row).rfind("p1 (", 0) != 0)
                        ++row;
                    if (mouse) {
                        const QPoint at = view->viewport()->mapTo(PageWidget(page), view->visualItemRect(view->item(row)).center());
                        QTest::mouseDClick(PageWidget(page)->windowHandle(), Qt::LeftButton, {}, at);
                        return;
                    }
                    for (int guard = 0; guard < 10 && list->GetCurSel() != row; ++guard)
                        QTest::keyClick(view, list->GetCurSel() < row ? Qt::Key_Down : Qt::Key_Up);
                    QTest::keyClick(view, Qt::Key_Return);
                });
                return true;
            }
            if (chosen && g_pAddressThread) {
                barBack = page.GetDlgItem(res::IDC_PROGRESS)->IsWindowVisible() && !list->IsWindowVisible();
                platform::FailNextThreadCreations(1);   // the upload's thread: the test ends there
            }
            if (chosen && page.AddressJobRecord().bDone == 1 && !g_pAddressThread) {
                page.EndDialog(platform::IDOK);
                return false;
            }
            return true;
        });
        platform::FailNextThreadCreations(0);
        platform::CloseRunSignal(page.TftpJob().hCancelEvent);
        const bool onP1 = HasTemporaryAddress("p1"), onP0 = HasTemporaryAddress("p0");
        const unsigned p1 = if_nametoindex("p1");
        RemoveTemporaryAddress();
        QVERIFY(Ip("link del p0"));
        QVERIFY(Ip("link del p1"));
        platform::SetAddressHelperPath("");

        if (boxes.size() == 1 && boxes.front().contains("cannot find its helper"))
            QSKIP("this build's helper check looks only beside the test program, not at SetAddressHelperPath");
        QCOMPARE(result, platform::IDOK);
        QVERIFY2(problems.empty(), problems.empty() ? "" : problems.front().c_str());
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(" | ")));
        QVERIFY2(chosen, "no list of interfaces");
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines, expected);
        QVERIFY2(selectedLine.startsWith(candidates.section(',', 0, 0) + " ("), qPrintable(selectedLine + " / " + candidates));
        QCOMPARE(prompt, QString::fromStdString(res::InterfaceChoicePrompt(true)));
        QVERIFY(focusOnList);   // for the keyboard row: again after the exit confirmation
        QCOMPARE(escaped, mouse ? 0 : 2);
        QVERIFY(barHidden);
        QVERIFY2(barBack, "the bar did not come back for the restarted worker");
        // The restarted worker went by the name chosen, and the address went there.
        QCOMPARE(*page.AddressJobRecord().interfaceName, std::string("p1"));
        QCOMPARE(page.AddressJobRecord().interfaceChoice, int(device::kInterfaceChosen));
        QVERIFY(p1 != 0);
        QCOMPARE(page.AddressJobRecord().chosenIfIndex, p1);
        QCOMPARE(g_dwIfIndex, p1);
        QVERIFY(onP1);
        QVERIFY(!onP0);
        QVERIFY(g_interfaceName.empty());   // the choice is the page's, not --interface
    }

    // An update file that the upload would refuse: the file error with the path at the
    // first step, before any request to the device; the page holds, Enter tries again.
    void transferRefusedFileHolds_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");   // %1 the path
        QTest::newRow("missing") << "missing" << "%1 was not found.";
        QTest::newRow("1.2 GB (sparse)") << "large" << "%1 is larger than 1 GiB, the most that can be sent.";
        QTest::newRow("folder") << "folder" << "Access to %1 was denied.";
        QTest::newRow("FIFO") << "fifo" << "%1 is not a regular file.";
    }
    void transferRefusedFileHolds()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("NRVA-2.11.bin");
        const QByteArray name = QFile::encodeName(path);
        if (kind == "large") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(1200000000));
        } else if (kind == "folder") {
            QVERIFY(QDir().mkdir(path));
        } else if (kind == "fifo") {
            QVERIFY(::mkfifo(name.constData(), 0644) == 0);
        }
        g_strUpdateFilePath = name.toStdString();
        g_nSettingsChoice = 0;   // keep: the backup request would be the first

        // No worker thread can start: a check that let the file through shows as a
        // request marked started, and nothing reaches any network.
        platform::FailNextThreadCreations(1000);
        CRescuePageDlg page(res::IDD_TRANSFER);
        QStringList texts;
        int boxIcon = -1;
        bool requested = false;
        QElapsedTimer sinceBox;
        const int result = RunPage(page, [&] {
            if (page.CgiJob().m_bBackupRequested || page.CgiJob().m_bUpgradeModeRequested || page.CgiJob().pszPathFormat) {
                requested = true;   // let through: nothing more to see
                page.EndDialog(platform::IDCANCEL);
                return false;
            }
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts << box->text();
                boxIcon = box->icon();
                sinceBox.start();
                QTest::keyClick(box, Qt::Key_Return);
                return true;
            }
            if (sinceBox.isValid() && sinceBox.elapsed() > 300) {
                if (texts.size() == 1) {
                    // Tries the file again. Sent once this tick has returned: the box that
                    // it opens runs its own loop, in which the ticks must go on.
                    QTimer::singleShot(0, [&page] { QTest::keyClick(PageWidget(page), Qt::Key_Return); });
                    sinceBox.invalidate();
                    return true;
                }
                page.EndDialog(platform::IDCANCEL);
                return false;
            }
            return true;
        });
        platform::FailNextThreadCreations(0);
        QVERIFY2(!requested, "a request to the device was started");
        QCOMPARE(result, platform::IDCANCEL);
        QCOMPARE(texts, QStringList({message.arg(path), message.arg(path)}));
        QCOMPARE(boxIcon, int(QMessageBox::Critical));
        QVERIFY(!g_pCgiThread && !g_pAddressThread && !g_pTftpThread);
        QCOMPARE(page.AddressJobRecord().m_bAddressJobStarted, 0);
    }
};

QTEST_MAIN(TestPages)
#include "test_pages.moc"

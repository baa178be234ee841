// The CGI request worker against a scripted HTTP peer on 127.0.0.1:80, inside a network
// namespace of the test's own: outcome table, body lines, error path and its pause, stops,
// progress steps, and the request as it goes on the wire.
#include <QApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QtTest>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <curl/curl.h>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "device/CgiRequest.h"
#include "device/Worker.h"
#include "platform/Thread.h"
#include "platform/Window.h"
#include "support/MessageRecorder.h"
#include "support/NetNamespace.h"

using namespace device;

namespace {

bool g_inNamespace = false;
bool g_inLab = false;   // run by tests/lab/lab inside the lab's PC namespace
std::string g_namespaceReason;

// Outside a namespace of our own nothing may be sent.
#define REQUIRE_NAMESPACE() REQUIRE_NET_NAMESPACE(g_inNamespace, g_namespaceReason)

// A one-connection-at-a-time HTTP peer that reads a request head and plays a script:
// chunks of bytes, each after a pause, then either closes or keeps the connection open
// until the client goes away or the peer is stopped.
class ScriptedPeer {
public:
    struct Chunk {
        QByteArray bytes;
        int pauseMs = 0;
    };

    ~ScriptedPeer() { Stop(); }

    bool Start(std::uint16_t port, std::string& error)
    {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
            || listen(m_listen, 8) != 0 || pipe2(m_stop, O_CLOEXEC) != 0) {
            error = std::strerror(errno);
            return false;
        }
        m_port = port;
        m_thread = std::thread([this] { Serve(); });
        return true;
    }

    void Stop()
    {
        if (m_thread.joinable()) {
            (void)!write(m_stop[1], "x", 1);
            m_thread.join();
        }
        for (int* fd : {&m_listen, &m_stop[0], &m_stop[1]}) {
            if (*fd >= 0)
                close(*fd);
            *fd = -1;
        }
    }

    void SetScript(std::vector<Chunk> chunks, bool holdOpen)
    {
        std::lock_guard lock(m_mutex);
        m_chunks = std::move(chunks);
        m_holdOpen = holdOpen;
    }

    int Connections() const { return m_connections.load(); }
    // The connections taken before one the test makes now. The peer takes them one at a
    // time in the order they came, so once it has read this probe's request every
    // connection made before it has been counted. -1 when the probe got no answer.
    int ConnectionsBeforeProbe()
    {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(m_port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        static constexpr char kProbe[] = "GET /probe HTTP/1.0\r\n\r\n";
        const bool sent = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0
                          && send(fd, kProbe, sizeof kProbe - 1, MSG_NOSIGNAL) == ssize_t(sizeof kProbe - 1);
        const bool seen = sent && QTest::qWaitFor([this] { return LastRequest().startsWith("GET /probe "); }, 5000);
        if (fd >= 0)
            close(fd);
        return seen ? Connections() - 1 : -1;
    }
    bool Holding() const { return m_holding.load(); }
    QByteArray LastRequest()
    {
        std::lock_guard lock(m_mutex);
        return m_request;
    }

private:
    // Waits for fd to be readable; false when the peer is stopped or timeoutMs passed.
    bool Wait(int fd, int timeoutMs)
    {
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
        int n = poll(fds, 2, timeoutMs);
        return n > 0 && fds[1].revents == 0 && fds[0].revents != 0;
    }

    void Serve()
    {
        while (Wait(m_listen, -1)) {
            int client = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            m_connections.fetch_add(1);
            Handle(client);
            close(client);
        }
    }

    void Handle(int client)
    {
        QByteArray request;
        while (!request.contains("\r\n\r\n") && request.size() < 65536) {
            if (!Wait(client, 5000))
                return;
            char buffer[4096];
            ssize_t n = read(client, buffer, sizeof buffer);
            if (n <= 0)
                break;
            request.append(buffer, n);
        }
        // A moment for anything sent after the head (there must be nothing).
        if (Wait(client, 100)) {
            char buffer[4096];
            ssize_t n = read(client, buffer, sizeof buffer);
            if (n > 0)
                request.append(buffer, n);
        }
        std::vector<Chunk> chunks;
        bool holdOpen;
        {
            std::lock_guard lock(m_mutex);
            m_request = request;
            chunks = m_chunks;
            holdOpen = m_holdOpen;
        }
        for (const Chunk& chunk : chunks) {
            if (chunk.pauseMs > 0 && !WaitStopOnly(chunk.pauseMs))
                return;
            const auto size = static_cast<std::size_t>(chunk.bytes.size());
            if (send(client, chunk.bytes.constData(), size, MSG_NOSIGNAL) != chunk.bytes.size())
                return;
        }
        if (holdOpen) {
            m_holding.store(true);
            char buffer[256];
            while (Wait(client, -1) && read(client, buffer, sizeof buffer) > 0) {
            }
            m_holding.store(false);
        }
    }

    bool WaitStopOnly(int ms)
    {
        pollfd fd{m_stop[0], POLLIN, 0};
        return poll(&fd, 1, ms) == 0;
    }

    std::uint16_t m_port = 0;
    int m_listen = -1;
    int m_stop[2] = {-1, -1};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<Chunk> m_chunks;
    bool m_holdOpen = false;
    QByteArray m_request;
    std::atomic<int> m_connections{0};
    std::atomic<bool> m_holding{false};
};

// One page's worth of a CGI request: the job record, its reply text and the windows.
struct Page {
    testsupport::MessageRecorder page;
    testsupport::MessageRecorder progress;
    CgiRequestJob job;
    std::string reply;
    platform::WorkerThread* thread = nullptr;

    ~Page() { Release(); }
    void Start(const char* host, const char* format = kGetVersionPath)
    {
        page.clock.restart();
        StartCgiRequest(job, thread, page.handle, progress.handle, host, format, &reply);
    }
    // The completion convention: stop, close the signal, clear both.
    int Release()
    {
        int stopped = StopWorker(thread, job.hCancelEvent, 4);
        platform::CloseRunSignal(job.hCancelEvent);
        job.hCancelEvent = nullptr;
        thread = nullptr;
        return stopped;
    }
};

QByteArray Response(const QByteArray& head, const QByteArray& body)
{
    return QByteArray(head) + "\r\n\r\n" + body;
}

}  // namespace

class TestNetCgi : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void pathCarriesSignedTick_data();
    void pathCarriesSignedTick();
    void resultCodes_data();
    void resultCodes();
    void outcome_data();
    void outcome();
    void stopBeforeCheckpointSendsNothing();
    void stopDuringSlowReply_data();
    void stopDuringSlowReply();
    void stopCutsErrorPause();
    void stepsComeAsTheRequestGoes();
    void proxyVariablesIgnored();
    void requestOnTheWire_data();
    void requestOnTheWire();
    void labScripts_data();
    void labScripts();
};

void TestNetCgi::initTestCase()
{
    if (!g_inNamespace)
        qWarning("network cases skipped: %s", g_namespaceReason.c_str());
}

void TestNetCgi::pathCarriesSignedTick_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<quint32>("tick");
    QTest::addColumn<QString>("path");
    QTest::newRow("zero") << kGetVersionPath << 0u << "/cgi-bin/_nv_get_version.cgi?0";
    QTest::newRow("small") << kBackupCfgPath << 123456u << "/cgi-bin/_nv_backup_cfg.cgi?123456";
    QTest::newRow("largest positive") << kUpgradeModePath << 0x7FFFFFFFu
                                      << "/cgi-bin/_nv_upgrade_mode.cgi?2147483647";
    QTest::newRow("past 24.8 days") << kGetVersionPath << 0x80000000u << "/cgi-bin/_nv_get_version.cgi?-2147483648";
    QTest::newRow("all bits") << kGetVersionPath << 0xFFFFFFFFu << "/cgi-bin/_nv_get_version.cgi?-1";
    QTest::newRow("other conversions stay text") << "/x?%s%n%d%d" << 7u << "/x?%s%n7%d";
    QTest::newRow("no conversion") << "/x" << 7u << "/x";
}

void TestNetCgi::pathCarriesSignedTick()
{
    QFETCH(QString, format);
    QFETCH(quint32, tick);
    QFETCH(QString, path);
    QCOMPARE(QString::fromStdString(FormatCgiPath(format.toLatin1().constData(), tick)), path);
}

void TestNetCgi::resultCodes_data()
{
    QTest::addColumn<CgiEnd>("end");
    QTest::addColumn<uint>("detail");
    QTest::addColumn<uint>("result");
    QTest::newRow("answered") << CgiEnd::Answered << 0u << 0u;
    QTest::newRow("answered, detail ignored") << CgiEnd::Answered << 200u << 0u;
    QTest::newRow("stopped") << CgiEnd::Stopped << 0u << 1u;
    QTest::newRow("failed") << CgiEnd::Failed << uint(CURLE_COULDNT_CONNECT) << uint(CURLE_COULDNT_CONNECT);
    // libcurl's code 1 reads like a stop: only the end tells them apart.
    QTest::newRow("failed with code 1") << CgiEnd::Failed << uint(CURLE_UNSUPPORTED_PROTOCOL) << 1u;
    QTest::newRow("other status") << CgiEnd::StatusOther << 404u << 404u;
}

void TestNetCgi::resultCodes()
{
    QFETCH(CgiEnd, end);
    QFETCH(uint, detail);
    QFETCH(uint, result);
    QCOMPARE(CgiResultCode(end, detail), result);
}

// One request per row. "peer": whether anything listens on port 80; "initial": the reply
// text and bReplied the page holds from an earlier request. A negative result means
// "libcurl's code, any": the row then names the code in "curlCode".
void TestNetCgi::outcome_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("peer");
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<QString>("initialReply");
    QTest::addColumn<int>("initialReplied");
    QTest::addColumn<uint>("result");
    QTest::addColumn<int>("replied");
    QTest::addColumn<QString>("reply");      // "*" for "libcurl's description"
    QTest::addColumn<int>("steps");
    QTest::addColumn<CgiEnd>("end");   // Failed: with the pause before the completion

    const QString lo = "127.0.0.1";
    const QString d = "*";
    auto row = [&](const char* name, QString host, bool peer, QByteArray response, QString initialReply,
                   int initialReplied, uint result, int replied, QString reply, int steps, CgiEnd end) {
        QTest::newRow(name) << host << peer << response << initialReply << initialReplied << result << replied
                            << reply << steps << end;
    };
    const CgiEnd ok = CgiEnd::Answered, status = CgiEnd::StatusOther, failed = CgiEnd::Failed;
    // Status ranges: both ends of 200..299 succeed; outside, nothing but dwResult changes.
    row("199", lo, true, Response("HTTP/1.0 199 Odd", "v9\n"), "old", 1, 199, 1, "old", 4, status);
    row("200", lo, true, Response("HTTP/1.0 200 OK", "2.10\n"), "", 0, 0, 1, "2.10", 4, ok);
    row("299", lo, true, Response("HTTP/1.0 299 Odd", "x"), "", 0, 0, 1, "x", 4, ok);
    row("300", lo, true, Response("HTTP/1.0 300 Multiple", "x\n"), "old", 0, 300, 0, "old", 4, status);
    row("404 after a success", lo, true, Response("HTTP/1.0 404 Not Found", "gone\n"), "old", 1, 404, 1, "old",
        4, status);
    row("500", lo, true, Response("HTTP/1.1 500 Internal Server Error", "oops"), "old", 0, 500, 0, "old", 4,
        status);
    // Body lines.
    row("empty body leaves bReplied", lo, true, Response("HTTP/1.0 200 OK", ""), "old", 0, 0, 0, "", 4, ok);
    row("empty body after a reply", lo, true, Response("HTTP/1.0 200 OK", ""), "old", 1, 0, 1, "", 4, ok);
    row("one LF", lo, true, Response("HTTP/1.0 200 OK", "\n"), "old", 0, 0, 1, "", 4, ok);
    row("CR LF line", lo, true, Response("HTTP/1.0 200 OK", "2.10\r\n"), "", 0, 0, 1, "2.10", 4, ok);
    row("CR LF lines", lo, true, Response("HTTP/1.0 200 OK", "a\r\nb\r\n"), "", 0, 0, 1, "a\nb", 4, ok);
    row("empty line between", lo, true, Response("HTTP/1.0 200 OK", "a\n\nb\n"), "", 0, 0, 1, "a\n\nb", 4,
        ok);
    row("last line without LF", lo, true, Response("HTTP/1.0 200 OK", "a\nb"), "", 0, 0, 1, "a\nb", 4, ok);
    row("CR inside a line", lo, true, Response("HTTP/1.0 200 OK", "a\rb\n"), "", 0, 0, 1, "ab", 4, ok);
    row("replaces an earlier reply", lo, true, Response("HTTP/1.0 200 OK", "new\n"), "old text", 1, 0, 1, "new",
        4, ok);
    row("HTTP/1.1 with length", lo, true,
        Response("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close", "2.11\n"), "", 0, 0, 1, "2.11", 4,
        ok);
    row("longest body", lo, true, Response("HTTP/1.0 200 OK", QByteArray(65536, 'z')), "", 0, 0, 1,
        QString(65536, 'z'), 4, ok);
    row("markup and format text stay text", lo, true, Response("HTTP/1.0 200 OK", "<b>%s%n</b>\n"), "", 0, 0, 1,
        "<b>%s%n</b>", 4, ok);
    // Error path: curl's code and description, bReplied 0, the pause.
    row("closed mid-body", lo, true,
        Response("HTTP/1.0 200 OK\r\nContent-Length: 100", "line 1\nline 2\n"), "old", 1, CURLE_PARTIAL_FILE, 0,
        d, 4, failed);
    row("body past 64 KiB", lo, true, Response("HTTP/1.0 200 OK", QByteArray(65537, 'y')), "old", 1,
        CURLE_FILESIZE_EXCEEDED, 0, d, 4, failed);
    const QByteArray longHead = "HTTP/1.0 200 OK" + QByteArray("\r\nX-Filler: 0123456789").repeated(4000);
    row("head past 64 KiB", lo, true, Response(longHead, "x\n"), "old", 1, CURLE_WEIRD_SERVER_REPLY, 0, d, 3, failed);
    row("closed without a reply", lo, true, QByteArray(), "old", 1, CURLE_GOT_NOTHING, 0, d, 3, failed);
    // No status to read: libcurl fails the head, so this is the error path, not a status.
    row("no status line", lo, true, QByteArray("2.10\n"), "old", 1, CURLE_UNSUPPORTED_PROTOCOL, 0, d, 3, failed);
    row("connection refused", lo, false, QByteArray(), "old", 1, CURLE_COULDNT_CONNECT, 0, d, 2, failed);
    row("no route to the host", "10.255.255.1", false, QByteArray(), "old", 1, CURLE_COULDNT_CONNECT, 0, d, 2,
        failed);
}

void TestNetCgi::outcome()
{
    REQUIRE_NAMESPACE();
    QFETCH(QString, host);
    QFETCH(bool, peer);
    QFETCH(QByteArray, response);
    QFETCH(QString, initialReply);
    QFETCH(int, initialReplied);
    QFETCH(uint, result);
    QFETCH(int, replied);
    QFETCH(QString, reply);
    QFETCH(int, steps);
    QFETCH(CgiEnd, end);
    const bool pause = end == CgiEnd::Failed;

    ScriptedPeer server;
    if (peer) {
        std::string error;
        QVERIFY2(server.Start(80, error), error.c_str());
        server.SetScript({{response, 0}}, false);
    }
    Page p;
    p.reply = initialReply.toStdString();
    p.job.bReplied = initialReplied;
    p.job.dwResult = 77;   // StartCgiRequest clears it
    const QByteArray hostText = host.toLatin1();
    p.Start(hostText.constData());

    QTRY_COMPARE_WITH_TIMEOUT(p.page.timers.size(), size_t(1), 20000);
    QCOMPARE(p.page.timers[0], DONE_CGI);
    QCOMPARE(p.job.end, end);
    QCOMPARE(p.job.dwResult, result);
    QCOMPARE(p.job.bReplied, replied);
    if (reply == "*") {
        qInfo("description: %s", p.reply.c_str());
        QVERIFY(!p.reply.empty());
        QVERIFY(p.reply.size() <= 1023);
        QVERIFY2(p.reply.find("line") == std::string::npos, p.reply.c_str());   // earlier lines discarded
    } else {
        QCOMPARE(QString::fromStdString(p.reply), reply);
    }
    QCOMPARE(p.progress.steps, steps);
    if (pause)
        QVERIFY2(p.page.firstTimerMs >= 3000, qPrintable(QString::number(p.page.firstTimerMs)));
    else
        QVERIFY2(p.page.firstTimerMs < 2500, qPrintable(QString::number(p.page.firstTimerMs)));
    if (peer)
        QCOMPARE(server.Connections(), 1);
    const unsigned abandonedBefore = platform::AbandonedWorkerCount();
    QCOMPARE(p.Release(), 1);
    QCOMPARE(platform::AbandonedWorkerCount(), abandonedBefore);
    // The worker has returned, so all it ever posted is queued: deliver that, then count.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(p.page.timers.size(), size_t(1));
    QCOMPARE(p.progress.steps, steps);
}

void TestNetCgi::stopBeforeCheckpointSendsNothing()
{
    REQUIRE_NAMESPACE();
    ScriptedPeer server;
    std::string error;
    QVERIFY2(server.Start(80, error), error.c_str());
    server.SetScript({{Response("HTTP/1.0 200 OK", "2.10\n"), 0}}, false);

    Page p;
    p.reply = "old";
    p.job.bReplied = 1;
    p.job.pszHost = "127.0.0.1";
    p.job.pszPathFormat = kGetVersionPath;
    p.job.pReply = &p.reply;
    p.job.hPage = p.page.handle;
    p.job.hProgress = p.progress.handle;
    p.job.hCancelEvent = platform::CreateRunSignal();
    platform::ResetRunSignal(p.job.hCancelEvent);
    QCOMPARE(StartWorker(CgiRequestWorker, &p.job, p.thread), 1);

    QTRY_COMPARE_WITH_TIMEOUT(p.page.timers.size(), size_t(1), 5000);
    QVERIFY(p.page.firstTimerMs < 2500);
    QCOMPARE(p.job.end, CgiEnd::Stopped);
    QCOMPARE(p.job.dwResult, 1u);
    QCOMPARE(p.job.bReplied, 1);
    QCOMPARE(p.reply, std::string("old"));
    QCOMPARE(p.progress.steps, 0);
    QCOMPARE(server.ConnectionsBeforeProbe(), 0);
}

void TestNetCgi::stopDuringSlowReply_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("before the head") << QByteArray();
    QTest::newRow("in the body") << QByteArray("HTTP/1.0 200 OK\r\n\r\nfirst line\n");
}

void TestNetCgi::stopDuringSlowReply()
{
    REQUIRE_NAMESPACE();
    QFETCH(QByteArray, sent);
    ScriptedPeer server;
    std::string error;
    QVERIFY2(server.Start(80, error), error.c_str());
    server.SetScript({{sent, 0}}, true);

    Page p;
    p.reply = "old";
    const unsigned abandonedBefore = platform::AbandonedWorkerCount();
    p.Start("127.0.0.1");
    QTRY_VERIFY_WITH_TIMEOUT(server.Holding(), 5000);
    // The request has gone out: the worker waits in the transfer for the rest.
    QTRY_COMPARE_WITH_TIMEOUT(p.progress.steps, 2, 5000);

    QElapsedTimer clock;
    clock.start();
    QCOMPARE(p.Release(), 1);
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(platform::AbandonedWorkerCount(), abandonedBefore);
    QTRY_COMPARE_WITH_TIMEOUT(p.page.timers.size(), size_t(1), 5000);
    QCOMPARE(p.job.end, CgiEnd::Stopped);
    QCOMPARE(p.job.dwResult, 1u);
    QCOMPARE(p.reply, std::string("old"));
    QTRY_VERIFY_WITH_TIMEOUT(!server.Holding(), 5000);   // the connection was closed
}

void TestNetCgi::stepsComeAsTheRequestGoes()
{
    // A device that takes the connection and the request but does not answer: the bar
    // shows the open connection and the sent request while the worker waits, not all at
    // once when the request has ended.
    REQUIRE_NAMESPACE();
    ScriptedPeer server;
    std::string error;
    QVERIFY2(server.Start(80, error), error.c_str());
    server.SetScript({}, true);

    Page p;
    p.Start("127.0.0.1");
    QTRY_COMPARE_WITH_TIMEOUT(p.progress.steps, 2, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(server.Holding(), 5000);
    QVERIFY(server.LastRequest().startsWith("POST /cgi-bin/_nv_get_version.cgi?"));
    QVERIFY(p.page.timers.empty());   // still waiting for the reply
    QCOMPARE(p.progress.steps, 2);

    QCOMPARE(p.Release(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(p.page.timers.size(), size_t(1), 5000);
    QCOMPARE(p.job.end, CgiEnd::Stopped);
    QCOMPARE(p.job.dwResult, 1u);
    QCOMPARE(p.progress.steps, 2);   // a stop adds none
}

void TestNetCgi::stopCutsErrorPause()
{
    REQUIRE_NAMESPACE();
    Page p;
    p.Start("127.0.0.1");   // nothing listens: refused at once, then the pause
    QTRY_COMPARE_WITH_TIMEOUT(p.progress.steps, 1, 5000);   // the step posted before the pause
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(p.Release(), 1);
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QTRY_COMPARE_WITH_TIMEOUT(p.page.timers.size(), size_t(1), 5000);
    QVERIFY(p.page.firstTimerMs < 2500);
    QCOMPARE(p.job.end, CgiEnd::Failed);
    QCOMPARE(p.job.dwResult, std::uint32_t(CURLE_COULDNT_CONNECT));
    QCOMPARE(p.job.bReplied, 0);
    QCOMPARE(p.progress.steps, 2);
}

void TestNetCgi::proxyVariablesIgnored()
{
    REQUIRE_NAMESPACE();
    ScriptedPeer device, proxy;
    std::string error;
    QVERIFY2(device.Start(80, error), error.c_str());
    QVERIFY2(proxy.Start(3128, error), error.c_str());
    device.SetScript({{Response("HTTP/1.0 200 OK", "direct\n"), 0}}, false);
    proxy.SetScript({{Response("HTTP/1.0 200 OK", "proxied\n"), 0}}, false);
    const char* names[] = {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
    for (const char* name : names)
        setenv(name, "http://127.0.0.1:3128", 1);
    setenv("no_proxy", "", 1);
    setenv("NO_PROXY", "", 1);

    Page p;
    p.Start("127.0.0.1");
    QTRY_COMPARE_WITH_TIMEOUT(p.page.timers.size(), size_t(1), 10000);
    for (const char* name : names)
        unsetenv(name);
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    QCOMPARE(p.reply, std::string("direct"));
    QCOMPARE(device.Connections(), 1);
    QCOMPARE(proxy.Connections(), 0);
}

void TestNetCgi::requestOnTheWire_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("script");
    QTest::newRow("version") << kGetVersionPath << "/cgi-bin/_nv_get_version.cgi";
    QTest::newRow("backup") << kBackupCfgPath << "/cgi-bin/_nv_backup_cfg.cgi";
    QTest::newRow("upgrade mode") << kUpgradeModePath << "/cgi-bin/_nv_upgrade_mode.cgi";
}

void TestNetCgi::requestOnTheWire()
{
    REQUIRE_NAMESPACE();
    QFETCH(QString, format);
    QFETCH(QString, script);
    ScriptedPeer server;
    std::string error;
    QVERIFY2(server.Start(80, error), error.c_str());
    server.SetScript({{Response("HTTP/1.0 200 OK", "ok\n"), 0}}, false);
    const QByteArray formatText = format.toLatin1();

    Page p;
    p.Start("127.0.0.1", formatText.constData());
    QTRY_COMPARE_WITH_TIMEOUT(p.page.timers.size(), size_t(1), 10000);
    QCOMPARE(p.job.end, CgiEnd::Answered);
    QCOMPARE(p.job.dwResult, 0u);

    const QByteArray request = server.LastRequest();
    qInfo("request: %s", request.constData());
    const qsizetype headEnd = request.indexOf("\r\n\r\n");
    QVERIFY2(headEnd > 0, request.constData());
    QCOMPARE(request.size(), headEnd + 4);   // empty body
    const QList<QByteArray> lines = request.left(headEnd).split('\n');
    const QString requestLine = QString::fromLatin1(lines[0]).trimmed();
    const QRegularExpression shape("^POST " + QRegularExpression::escape(script) + "\\?-?[0-9]+ HTTP/1\\.0$");
    QVERIFY2(shape.match(requestLine).hasMatch(), qPrintable(requestLine));

    // Only what libcurl adds by itself; nothing about caches, no Expect.
    const QSet<QByteArray> allowed = {"host", "user-agent", "accept", "content-length", "content-type"};
    QMap<QByteArray, QByteArray> headers;
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        QVERIFY2(colon > 0, line.constData());
        const QByteArray name = line.left(colon).toLower();
        QVERIFY2(allowed.contains(name), line.constData());
        headers[name] = line.mid(colon + 1).trimmed();
    }
    QCOMPARE(headers.value("content-length"), QByteArray("0"));
    QCOMPARE(headers.value("user-agent"), QByteArray(program_invocation_short_name));
    QVERIFY(headers.value("host").startsWith("127.0.0.1"));
}

// The three scripts against the lab's simulated device (busybox httpd and shell CGIs in
// the device namespace), once per lab scenario; tests/cgi.cmake runs these under the lab.
void TestNetCgi::labScripts_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("body");   // "" for the version: read from the lab's state
    // In this order: upgrade mode comes last, as on the transfer page.
    QTest::newRow("version") << kGetVersionPath << "_nv_get_version.cgi" << "";
    QTest::newRow("backup") << kBackupCfgPath << "_nv_backup_cfg.cgi" << "OK";
    QTest::newRow("upgrade mode") << kUpgradeModePath << "_nv_upgrade_mode.cgi" << "OK";
}

void TestNetCgi::labScripts()
{
    if (!g_inLab)
        QSKIP("runs inside a lab's PC namespace only (ctest -L lab)");
    QFETCH(QString, format);
    QFETCH(QString, script);
    QFETCH(QString, body);
    const QString state = qEnvironmentVariable("LAB_STATE");
    const QString scenario = qEnvironmentVariable("LAB_SCENARIO");
    auto readState = [&](const char* name) {
        QFile file(state + "/" + name);
        return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).trimmed() : QString();
    };
    if (body.isEmpty())
        body = readState("version");
    if (scenario == "silent" && script != "_nv_get_version.cgi")
        QSKIP("one request shows a device that does not answer");

    const QByteArray formatText = format.toLatin1();
    Page p;
    p.reply = "old";
    p.Start("192.168.1.1", formatText.constData());
    QTRY_COMPARE_WITH_TIMEOUT(p.page.timers.size(), size_t(1), 40000);
    QCOMPARE(p.page.timers[0], DONE_CGI);

    if (scenario == "silent") {
        // The web server's port drops every packet: libcurl's connect time-out, then the pause.
        QCOMPARE(p.job.end, CgiEnd::Failed);
        QCOMPARE(p.job.dwResult, std::uint32_t(CURLE_OPERATION_TIMEDOUT));
        QCOMPARE(p.job.bReplied, 0);
        QVERIFY(!p.reply.empty() && p.reply != "old");
        QCOMPARE(p.progress.steps, 2);
        QVERIFY2(p.page.firstTimerMs >= 13000, qPrintable(QString::number(p.page.firstTimerMs)));
        return;
    }
    QCOMPARE(p.progress.steps, 4);
    if (scenario == "http-error") {
        QCOMPARE(p.job.end, CgiEnd::StatusOther);
        QCOMPARE(p.job.dwResult, 500u);
        QCOMPARE(p.job.bReplied, 0);
        QCOMPARE(p.reply, std::string("old"));
    } else if (scenario == "empty") {
        QCOMPARE(p.job.end, CgiEnd::Answered);
        QCOMPARE(p.job.dwResult, 0u);
        QCOMPARE(p.job.bReplied, 0);
        QCOMPARE(p.reply, std::string());
    } else {
        QCOMPARE(p.job.end, CgiEnd::Answered);
        QCOMPARE(p.job.dwResult, 0u);
        QCOMPARE(p.job.bReplied, 1);
        QCOMPARE(QString::fromStdString(p.reply), body);
        if (scenario == "slow") {
            const qint64 slowMs = readState("slow_seconds").toLongLong() * 1000;
            QVERIFY2(p.page.firstTimerMs >= slowMs - 100, qPrintable(QString::number(p.page.firstTimerMs)));
        }
    }

    // What the device saw: a POST of the script with the tick as its query, from the PC,
    // with an empty body.
    QFile log(state + "/requests.log");
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = log.readAll().trimmed().split('\n');
    const QString last = QString::fromLatin1(lines.last());
    const QRegularExpression shape("^POST /cgi-bin/" + QRegularExpression::escape(script)
                                   + " -?[0-9]+ 192\\.168\\.1\\.100 0$");
    QVERIFY2(shape.match(last).hasMatch(), qPrintable(last));
}

// True when this process runs in a lab's namespace: not the one ZEMBRIK_OUTER_NETNS
// names (the inode of the namespace the lab was started from), nor that of process 1.
bool InLabNamespace()
{
    struct stat own{}, root{};
    if (stat("/proc/self/ns/net", &own) != 0)
        return false;
    bool ok = false;
    const unsigned long long outer = qEnvironmentVariable("ZEMBRIK_OUTER_NETNS").toULongLong(&ok);
    if (!ok || outer == own.st_ino)
        return false;
    return stat("/proc/1/ns/net", &root) != 0 || root.st_ino != own.st_ino;
}

int main(int argc, char** argv)
{
    // Before any thread exists, so that every thread of the test lives in the namespace.
    // Under the lab the test stays in the lab's PC namespace, never in the root one.
    g_inLab = !qEnvironmentVariableIsEmpty("LAB_STATE") && InLabNamespace();
    if (g_inLab)
        g_inNamespace = true;
    else
        g_inNamespace = testsupport::EnterPrivateNetNamespace(g_namespaceReason);
    QApplication app(argc, argv);
    TestNetCgi test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_net_cgi.moc"

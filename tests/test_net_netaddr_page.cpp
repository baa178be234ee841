// The transfer page when the address worker cannot choose an interface (no default route,
// two links with carrier: the page lists them; a name given with --interface that no
// interface has: a message): the page holds, Enter tries again, and a choice that works
// goes on to the upload with g_dwIfIndex set to the interface the address went to. A real page
// (offscreen) and the real worker and helper, in a network namespace of the test's own.
#include <QApplication>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QtTest>

#include <fstream>
#include <functional>
#include <net/if.h>

#include "app/RescuePageDlg.h"
#include "app/RescueSession.h"
#include "platform/Controls.h"
#include "platform/MessageBox.h"
#include "platform/Net.h"
#include "platform/Thread.h"
#include "res/Resources.h"
#include "tests/support/Addresses.h"
#include "tests/support/NetNamespace.h"

namespace {

bool Ip(const QString& line)
{
    QProcess p;
    p.start("ip", line.split(' ', Qt::SkipEmptyParts));
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool HasTemporaryAddress(const char* dev)
{
    QProcess p;
    p.start("ip", {"-4", "-o", "addr", "show", "dev", dev});
    p.waitForFinished(10000);
    return p.readAllStandardOutput().contains(testsupport::TemporaryCidr().toLatin1());
}

}  // namespace

class TestNetNetaddrPage : public QObject {
    Q_OBJECT

    bool m_inNamespace = false;
    std::string m_reason;

private slots:
    void initTestCase()
    {
        m_inNamespace = testsupport::EnterPrivateNetNamespace(m_reason);
        if (!m_inNamespace)
            return;
        QVERIFY(Ip("link add p0 type veth peer name p0peer"));
        QVERIFY(Ip("link add p1 type veth peer name p1peer"));
        for (const char* dev : {"p0", "p0peer", "p1", "p1peer"})
            QVERIFY(Ip(QString("link set %1 up").arg(dev)));
        platform::SetAddressHelperPath(ZEMBRIK_BINARY_DIR "/zembrik-netaddr");
    }

    void noInterfaceHoldsAndEnterTriesAgain()
    {
        if (!m_inNamespace)
            QSKIP(m_reason.c_str());
        QTemporaryDir dir;
        const std::string path = dir.filePath("NRVA-test.bin").toStdString();
        std::ofstream(path, std::ios::binary) << std::string(1000, 'x');
        g_strUpdateFilePath = path;
        g_bRescueMode = 1;   // no CGI requests: straight to the address worker
        g_dwIfIndex = 0;     // no default route
        g_interfaceName = "nosuch0";

        CRescuePageDlg page(res::IDD_TRANSFER);
        QStringList boxes, listed;
        QString problem;
        int stage = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box) {
                boxes << box->text();
                QTest::keyClick(box, Qt::Key_Return);
                return;
            }
            QWidget* pageWidget = static_cast<QWidget*>(page.NativeWidget());
            const bool idle = !g_pAddressThread && !g_pTftpThread && !g_pCgiThread;
            // Several interfaces could lead to the device: the page lists them to choose.
            platform::ListCtrl* list = platform::GetListItem(page, res::IDC_INTERFACE_LIST);
            if (stage == 1 && list && list->IsWindowVisible() && listed.isEmpty())
                for (int i = 0; i < list->GetCount(); ++i)
                    listed << QString::fromStdString(list->GetText(i));
            if ((boxes.size() == stage + 1 || (stage == 1 && !listed.isEmpty())) && idle) {
                // The page holds after the box: no worker, no upload.
                if (page.TftpJob().bStarted.load() != 0 || page.AddressJobRecord().m_bAddressJobStarted != 0)
                    problem = "the page went on after the message";
                ++stage;
                g_interfaceName = stage == 1 ? "" : "p1";
                if (stage == 2)
                    platform::FailNextThreadCreations(0);
                QTest::keyClick(pageWidget, Qt::Key_Return);
                return;
            }
            if (stage == 2 && g_pAddressThread)
                platform::FailNextThreadCreations(1);   // the upload's thread: the test ends there
            if (stage == 2 && page.AddressJobRecord().bDone == 1 && idle) {
                ticker.stop();
                page.EndDialog(platform::IDOK);
            }
        });
        ticker.start(20);
        const int result = page.DoModal();
        platform::FailNextThreadCreations(0);
        // The upload's thread was never made, so no completion released its run signal.
        platform::CloseRunSignal(page.TftpJob().hCancelEvent);
        QCOMPARE(result, platform::IDOK);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes[0].contains("\"nosuch0\""), qPrintable(boxes[0]));
        // Every veth end here is up with carrier, the peers too; a name given with
        // --interface then decides over the list's selection.
        QCOMPARE(listed.size(), 4);
        QVERIFY2(listed.filter("p0 (").size() == 1 && listed.filter("p1 (").size() == 1, qPrintable(listed.join(" | ")));
        QCOMPARE(g_dwIfIndex, if_nametoindex("p1"));
        QVERIFY(HasTemporaryAddress("p1"));
        QVERIFY(!HasTemporaryAddress("p0"));
        RemoveTemporaryAddress();
        QVERIFY(!HasTemporaryAddress("p1"));
        g_interfaceName.clear();
    }
};

QTEST_MAIN(TestNetNetaddrPage)
#include "test_net_netaddr_page.moc"

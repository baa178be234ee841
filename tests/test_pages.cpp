// The pages' own logic on real widgets (offscreen), where the lab adds nothing: the
// rescue steps of the status page, and the progress numbers and step order of the
// transfer page with the workers replaced by completions the test posts itself.
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QtTest>

#include <fstream>
#include <sys/stat.h>
#include <functional>

#include "app/RescuePageDlg.h"
#include "app/RescueSession.h"
#include "app/Text.h"
#include "device/Worker.h"
#include "platform/MessageBox.h"
#include "platform/Thread.h"
#include "res/Resources.h"
#include "tests/support/NetNamespace.h"

namespace {

// Runs page modally; calls step() from the page's own loop every 20 ms until it returns
// false. Returns DoModal's result.
int RunPage(CRescuePageDlg& page, const std::function<bool()>& step)
{
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (!step())
            ticker.stop();
    });
    ticker.start(20);
    return page.DoModal();
}

QWidget* PageWidget(CRescuePageDlg& page)
{
    return static_cast<QWidget*>(page.NativeWidget());
}

std::string Load(unsigned id)
{
    std::string text;
    res::LoadString(id, text);
    return text;
}

void ResetSession()
{
    g_strDeviceAddress = "192.168.253.1";
    g_strVersionReply.clear();
    g_strUpdateFilePath.clear();
    g_nSettingsChoice = 0;
    g_bRescueMode = 0;
    g_nRescueStep = 0;
    g_dwIfIndex = 0;
}

}  // namespace

class TestPages : public QObject {
    Q_OBJECT

    bool m_inNamespace = false;
    std::string m_reason;

private slots:
    void initTestCase() { m_inNamespace = testsupport::EnterPrivateNetNamespace(m_reason); }
    void init() { ResetSession(); }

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
        QCOMPARE(g_strDeviceAddress, std::string("192.168.253.1"));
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
                platform::PostTimer(page.GetSafeHwnd(), device::DONE_CGI);
                return true;
            }
            if (phase == requests.size()) {
                if (upper != top || lower != 0)
                    problems.push_back("address phase range " + std::to_string(upper));
                if (page.AddressJobRecord().m_bAddressJobStarted != 1)
                    problems.push_back("address worker not started");
                ++phase;
                platform::PostTimer(page.GetSafeHwnd(), device::DONE_ADDRESS);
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
            if (page.CgiJob().m_bBackupRequested || page.CgiJob().m_bUpgradeModeRequested || page.CgiJob().pszPathFormat)
                requested = true;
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
        QCOMPARE(result, platform::IDCANCEL);
        QCOMPARE(texts, QStringList({message.arg(path), message.arg(path)}));
        QCOMPARE(boxIcon, int(QMessageBox::Critical));
        QVERIFY2(!requested, "a request to the device was started");
        QVERIFY(!g_pCgiThread && !g_pAddressThread && !g_pTftpThread);
        QCOMPARE(page.AddressJobRecord().m_bAddressJobStarted, 0);
    }
};

QTEST_MAIN(TestPages)
#include "test_pages.moc"

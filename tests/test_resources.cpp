// The resources: the eight templates and the string table against the tables they were
// written from, the agreement pieces, the splash bitmap and icon formats, the dialog-unit
// conversion, and that every text a page shows fits its control in the page font.
#include <QtTest>

#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QStyle>
#include <QXmlStreamReader>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/DialogUnits.h"
#include "platform/detail/PageFont.h"
#include "platform/ResourceFiles.h"
#include "res/InterfaceMessages.h"
#include "res/Resources.h"

using res::ControlClass;
using res::DlgRect;

namespace {

using C = ControlClass;
constexpr std::uint32_t kDef = res::kDefault, kHid = res::kHidden, kDis = res::kDisabled,
                        kGrp = res::kGroup, kTab = res::kTabStop, kRO = res::kReadOnly,
                        kML = res::kMultiLine, kVS = res::kVScroll, kHS = res::kHScroll,
                        kBrd = res::kBorder, kNoB = res::kNoBorder, kCtr = res::kCentered,
                        kSm = res::kSmooth, kReal = res::kRealSizeImage;

const char* const kTitle = "Ostrand Norvane Rescue Utility";

struct PageRow {
    unsigned id;
    const char* title;
    bool titleBar;
    int cx, cy;
    int controls;
};

const PageRow kPages[] = {
    {101, "", false, 281, 207, 1},
    {102, kTitle, true, 309, 199, 6},
    {103, kTitle, true, 200, 108, 4},
    {104, kTitle, true, 248, 139, 8},
    {105, kTitle, true, 200, 108, 3},
    {106, kTitle, true, 200, 108, 3},
    {107, kTitle, true, 200, 108, 3},
    {108, kTitle, true, 200, 108, 3},
};

const char* const kUpdating =
    "Updating system files.... please wait.\n\nDuring the update, do not turn off the power "
    "or change any settings.";

struct ControlRow {
    unsigned page;
    int id;
    C cls;
    const char* text;   // nullptr: any text (the implementer's wording)
    DlgRect rect;
    std::uint32_t style;
};

// In creation (tab) order within each page.
const ControlRow kControls[] = {
    {101, -1, C::Picture, "", {7, 6, 267, 193}, kReal},
    {102, 1000, C::Edit, "", {7, 47, 295, 77}, kML | kRO | kVS | kBrd | kTab},
    {102, 1, C::Button, "Agree", {197, 178, 50, 14}, kDef | kTab},
    {102, 2, C::Button, "Disagree", {252, 178, 50, 14}, kTab},
    {102, -1, C::Static, "Ostrand Inc., License Agreement", {7, 7, 295, 11}, kCtr | kGrp},
    {102, -1, C::Static,
     "Do you agree to all the terms of the preceding License Agreement? If you choose "
     "Disagree, the Norvane Rescue Utility will close. To use this product, you must accept "
     "the agreement.",
     {7, 133, 295, 38}, kGrp},
    {102, -1, C::Static,
     "Please read the following License Agreement. Press the Page Down key to view the rest "
     "of the agreement.",
     {7, 25, 295, 19}, kGrp},
    {103, 1, C::Button, "Upgrade", {89, 87, 50, 14}, kDef | kHid | kDis | kTab},
    {103, 2, C::Button, "Cancel", {143, 87, 50, 14}, kTab},
    {103, 1001, C::Progress, "Progress1", {7, 50, 186, 14}, kSm | kBrd},
    {103, 1005, C::Static, "Checking Norvane status, please wait...", {7, 7, 186, 36}, kGrp},
    {104, 1, C::Button, "Update Now", {137, 118, 50, 14}, kDef | kTab},
    {104, 2, C::Button, "Cancel", {190, 118, 50, 14}, kTab},
    {104, -1, C::Static,
     "Click Browse to locate and specify the update file that you downloaded. After "
     "specifying the update file, click Update Now to update the Norvane software.\n\nWe "
     "recommend you use Norvane default settings.",
     {7, 7, 233, 42}, kGrp},
    {104, 1002, C::Button, "B&rowse...", {183, 77, 50, 14}, kTab},
    {104, -1, C::GroupBox, "Update file", {7, 64, 233, 35}, 0},
    {104, 1000, C::Edit, "", {13, 78, 165, 14}, kRO | kHS | kNoB},
    {104, 1003, C::RadioButton, "Keep current Norvane settings", {7, 106, 114, 10},
     kHid | kDis | kGrp | kTab},
    {104, 1004, C::RadioButton, "Use Norvane default settings", {7, 120, 106, 10}, kHid | kDis},
    {105, 1005, C::Static, kUpdating, {7, 7, 186, 32}, kGrp},
    {105, 1001, C::Progress, "Progress1", {7, 50, 186, 14}, kSm | kBrd},
    {105, 1008, C::ListBox, "", {7, 42, 186, 59}, kHid | kBrd | kVS | kTab},
    {106, -1, C::Static, kUpdating, {7, 7, 186, 32}, kGrp},
    {106, 1001, C::Progress, "Progress1", {7, 50, 186, 14}, kSm | kBrd},
    {106, 1005, C::Static, "", {7, 68, 186, 33}, kGrp},
    {107, 1, C::Button, "Finish", {143, 87, 50, 14}, kDef | kTab},
    {107, 1007, C::Static, nullptr, {7, 7, 186, 40}, kGrp},
    {107, 1005, C::Static, "Your Norvane software version is now v%s.", {7, 50, 186, 16}, kGrp},
    {108, 1, C::Button, "Continue", {85, 87, 50, 14}, kDef | kTab},
    {108, 2, C::Button, "Exit", {140, 87, 53, 14}, kTab},
    {108, -1, C::Static,
     "Your Norvane software has not been updated yet. If you close this program, your Norvane "
     "Software will not be updated.\n\nClick Continue to proceed with updating your Norvane "
     "or Exit to close this program.",
     {7, 7, 186, 74}, kGrp},
};

struct StringRow {
    unsigned id;
    const char* text;
};

const StringRow kStrings[] = {
    {110, "Windows sockets initialization failed."},
    {111, "Your current Norvane software version is v%s.\n\nTo upgrade your Norvane software "
          "now, click the Upgrade button.\n\nTo end this program, click Cancel."},
    {112, "Your Norvane is not working properly. \n\nTo reinstall the Norvane software, click "
          "the Rescue button.\n\nTo end this program, click Cancel."},
    {113, "Rescue"},
    {114, "Do the following to start repairing your Norvane device.\n\nStep 1:\n\nUnplug the "
          "power adapter of your Norvane from the power socket.\n\nClick Next to continue."},
    {115, "Do the following to start repairing your Norvane device.\n\nStep 2:\n\nPress the "
          "Reset button on Norvane's rear panel. To reach the Reset button, insert the tip of a "
          "pen or a similar object into the opening and push in lightly. Keep the button "
          "pressed.\n\nClick Next to continue."},
    {116, "Do the following to start repairing your Norvane device.\n\nStep 3:\n\nPlug in the "
          "power adapter of Norvane into the power socket while keeping the Reset button "
          "pressed.\n\nClick Next to continue."},
    {117, "Next"},
    {165, "Zembrik error!"},
};

std::string Load(unsigned id) {
    std::string s;
    if (!res::LoadString(id, s)) return {};
    return s;
}

std::string Agreement() {
    std::string text;
    for (unsigned id = res::IDS_AGREEMENT_FIRST; id <= res::IDS_AGREEMENT_LAST; ++id)
        text += Load(id);
    return text;
}

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

QString SourcePath(const char* rel) {
    return QString::fromUtf8(ZEMBRIK_SOURCE_DIR) + QLatin1Char('/') + QLatin1String(rel);
}

quint32 U32(const QByteArray& b, int at) {
    quint32 v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b.at(at + i));
    return v;
}
quint16 U16(const QByteArray& b, int at) {
    return static_cast<quint16>(static_cast<unsigned char>(b.at(at)) |
                                static_cast<unsigned char>(b.at(at + 1)) << 8);
}
qint32 I32(const QByteArray& b, int at) { return static_cast<qint32>(U32(b, at)); }

// Decodes one 4-bit image of an icon file into ARGB pixels (mask bit set: transparent).
QImage DecodeIcoImage(const QByteArray& ico, int offset, int size) {
    const int colours = offset + 40;
    const int xorAt = colours + 16 * 4;
    const int xorStride = ((size * 4 + 31) / 32) * 4;
    const int andAt = xorAt + xorStride * size;
    const int andStride = ((size + 31) / 32) * 4;
    QImage img(size, size, QImage::Format_ARGB32);
    for (int y = 0; y < size; ++y) {
        int row = size - 1 - y;   // stored bottom-up
        for (int x = 0; x < size; ++x) {
            unsigned char byte = static_cast<unsigned char>(ico.at(xorAt + row * xorStride + x / 2));
            int index = x % 2 == 0 ? byte >> 4 : byte & 0x0F;
            unsigned char m = static_cast<unsigned char>(ico.at(andAt + row * andStride + x / 8));
            bool transparent = m & (0x80 >> (x % 8));
            int at = colours + index * 4;
            QRgb c = qRgb(static_cast<unsigned char>(ico.at(at + 2)),
                          static_cast<unsigned char>(ico.at(at + 1)),
                          static_cast<unsigned char>(ico.at(at)));
            img.setPixel(x, y, transparent ? qRgba(0, 0, 0, 0) : c);
        }
    }
    return img;
}

enum class Fit { Static, Button, Radio, GroupBox, ListLine };

}  // namespace

Q_DECLARE_METATYPE(Fit)

class TestResources : public QObject {
    Q_OBJECT

private slots:
    void templateHeaders_data();
    void templateHeaders();
    void templatesAreExactlyTheEight();
    void controls_data();
    void controls();
    void finishNoticeBeginsWithSuccess();
    void formatsHaveOneVersionRightAfterV();

    void strings_data();
    void strings();
    void stringTableHoldsExactlyItsIds();
    void unknownStringLeavesTextAlone();

    void agreementPieces();
    void agreementText();

    void splashBitmapHeader();
    void iconFileHoldsTwo16ColourImages();
    void iconImagesForQtMatchTheIconFile();
    void desktopIconsAndSvg();

    void mulDiv_data();
    void mulDiv();
    void dialogUnitsToPixels();
    void pageFontIsInstalled();

    void textFits_data();
    void textFits();
};

// ---- templates -----------------------------------------------------------------------

void TestResources::templateHeaders_data() {
    QTest::addColumn<int>("row");
    for (int i = 0; i < int(std::size(kPages)); ++i)
        QTest::newRow(QByteArray::number(kPages[i].id).constData()) << i;
}

void TestResources::templateHeaders() {
    QFETCH(int, row);
    const PageRow& p = kPages[row];
    const res::DialogTemplate* t = res::FindTemplate(p.id);
    QVERIFY(t);
    QCOMPARE(t->id, p.id);
    QCOMPARE(QString::fromUtf8(t->title), QString::fromUtf8(p.title));
    QCOMPARE(t->hasTitleBar, p.titleBar);
    QCOMPARE(t->cx, p.cx);
    QCOMPARE(t->cy, p.cy);
    QCOMPARE(QString::fromUtf8(t->fontName), QStringLiteral("MS Sans Serif"));
    QCOMPARE(t->pointSize, 8);
    QCOMPARE(int(t->controls.size()), p.controls);
}

void TestResources::templatesAreExactlyTheEight() {
    std::vector<unsigned> ids;
    for (const auto& t : res::AllTemplates()) ids.push_back(t.id);
    QCOMPARE(ids, (std::vector<unsigned>{101, 102, 103, 104, 105, 106, 107, 108}));
    QVERIFY(!res::FindTemplate(100));
    QVERIFY(!res::FindTemplate(109));
    QVERIFY(!res::FindTemplate(0));
}

void TestResources::controls_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("index");
    unsigned page = 0;
    int index = 0;
    for (int i = 0; i < int(std::size(kControls)); ++i) {
        if (kControls[i].page != page) {
            page = kControls[i].page;
            index = 0;
        }
        QTest::addRow("%u/%d id %d", page, index, kControls[i].id) << i << index;
        ++index;
    }
}

void TestResources::controls() {
    QFETCH(int, row);
    QFETCH(int, index);
    const ControlRow& e = kControls[row];
    const res::DialogTemplate* t = res::FindTemplate(e.page);
    QVERIFY(t);
    QVERIFY(index < int(t->controls.size()));
    const res::ControlTemplate& c = t->controls[std::size_t(index)];
    QCOMPARE(c.id, e.id);
    QCOMPARE(int(c.cls), int(e.cls));
    if (e.text) QCOMPARE(QString::fromUtf8(c.text), QString::fromUtf8(e.text));
    QCOMPARE(c.rect.x, e.rect.x);
    QCOMPARE(c.rect.y, e.rect.y);
    QCOMPARE(c.rect.cx, e.rect.cx);
    QCOMPARE(c.rect.cy, e.rect.cy);
    QCOMPARE(QString::number(c.style, 2), QString::number(e.style, 2));
    QCOMPARE(c.imageId, e.cls == C::Picture ? res::IDB_SPLASH : 0u);
}

void TestResources::finishNoticeBeginsWithSuccess() {
    const res::DialogTemplate* t = res::FindTemplate(res::IDD_FINISH);
    QVERIFY(t);
    const res::ControlTemplate& notice = t->controls.at(1);
    QCOMPARE(notice.id, res::IDC_FINISH_NOTICE);
    QVERIFY(QString::fromUtf8(notice.text).startsWith(
        QStringLiteral("Norvane software has been updated successfully.")));
    // Shown as plain text, not a format: no conversion may slip into it.
    QVERIFY(!std::strchr(notice.text, '%'));
}

void TestResources::formatsHaveOneVersionRightAfterV() {
    const std::string upgrade = Load(res::IDS_STATUS_UPGRADE);
    const std::string finish = res::FindTemplate(res::IDD_FINISH)->controls.at(2).text;
    for (const std::string& f : {upgrade, finish}) {
        std::size_t at = f.find('%');
        QVERIFY(at != std::string::npos);
        QCOMPARE(f.substr(at - 1, 3), std::string("v%s"));
        QCOMPARE(f.find('%', at + 1), std::string::npos);
    }
}

// ---- strings -------------------------------------------------------------------------

void TestResources::strings_data() {
    QTest::addColumn<int>("row");
    for (int i = 0; i < int(std::size(kStrings)); ++i)
        QTest::newRow(QByteArray::number(kStrings[i].id).constData()) << i;
}

void TestResources::strings() {
    QFETCH(int, row);
    std::string text;
    QVERIFY(res::LoadString(kStrings[row].id, text));
    QCOMPARE(QByteArray::fromStdString(text), QByteArray(kStrings[row].text));
}

void TestResources::stringTableHoldsExactlyItsIds() {
    std::vector<unsigned> expected;
    for (unsigned id = 110; id <= 165; ++id) expected.push_back(id);
    QCOMPARE(res::StringIds(), expected);
    for (unsigned id : expected) {
        std::string s;
        QVERIFY2(res::LoadString(id, s), qPrintable(QString::number(id)));
    }
}

void TestResources::unknownStringLeavesTextAlone() {
    for (unsigned id : {0u, 109u, 166u, 170u, 171u, 61440u}) {
        std::string s = "unchanged";
        QVERIFY(!res::LoadString(id, s));
        QCOMPARE(s, std::string("unchanged"));
    }
}

// ---- agreement -----------------------------------------------------------------------

void TestResources::agreementPieces() {
    QCOMPARE(res::IDS_AGREEMENT_LAST - res::IDS_AGREEMENT_FIRST + 1, 47u);
    std::size_t sum = 0;
    for (unsigned id = res::IDS_AGREEMENT_FIRST; id <= res::IDS_AGREEMENT_LAST; ++id) {
        std::string piece;
        QVERIFY(res::LoadString(id, piece));
        QVERIFY2(!piece.empty(), qPrintable(QString::number(id)));
        QVERIFY2(piece.size() <= 128, qPrintable(QString::number(id)));
        // A piece never parts a CR from its LF, so each one is well formed by itself.
        QVERIFY2(piece.front() != '\n' && piece.back() != '\r', qPrintable(QString::number(id)));
        sum += piece.size();
    }
    QCOMPARE(Agreement().size(), sum);

    // The first piece is the title line, indented by three tabs, and the empty line.
    const std::string first = Load(res::IDS_AGREEMENT_FIRST);
    QVERIFY(first.rfind("\t\t\t", 0) == 0);
    QVERIFY(first[3] != '\t' && first[3] != ' ');
    QVERIFY(first.size() > 7);
    QCOMPARE(first.substr(first.size() - 4), std::string("\r\n\r\n"));
    QCOMPARE(first.find('\r'), first.size() - 4);
}

void TestResources::agreementText() {
    const std::string text = Agreement();
    QVERIFY(text.size() > 2000);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') QVERIFY2(i + 1 < text.size() && text[i + 1] == '\n', "lone CR");
        if (text[i] == '\n') QVERIFY2(i > 0 && text[i - 1] == '\r', "lone LF");
        unsigned char c = static_cast<unsigned char>(text[i]);
        QVERIFY2(c == '\t' || c == '\r' || c == '\n' || (c >= 0x20 && c < 0x7F),
                 "only printable ASCII, tabs and line breaks");
    }
    // Paragraphs: one empty line between two, never two.
    QVERIFY(text.find("\r\n\r\n\r\n") == std::string::npos);
    std::size_t paragraphs = 0;
    for (std::size_t at = 0; (at = text.find("\r\n\r\n", at)) != std::string::npos; at += 4)
        ++paragraphs;
    QVERIFY(paragraphs >= 8);
    for (const char* topic : {"LICENSE GRANT", "RESTRICTIONS", "OWNERSHIP", "NO WARRANTY",
                              "LIMITATION OF LIABILITY", "TERMINATION", "EXPORT",
                              "GOVERNING LAW", "ENTIRE AGREEMENT", "Ostrand", "Norvane"})
        QVERIFY2(text.find(topic) != std::string::npos, topic);
    // Plain text: no format conversions, no markup.
    QVERIFY(text.find('%') == std::string::npos);
    QVERIFY(text.find('<') == std::string::npos);
}

// ---- images --------------------------------------------------------------------------

void TestResources::splashBitmapHeader() {
    const QByteArray bmp = ReadAll(QString::fromUtf8(platform::SplashResourcePath()));
    QVERIFY2(bmp.size() > 54, "splash bitmap missing from the compiled-in resources");
    QCOMPARE(bmp.left(2), QByteArray("BM"));
    QCOMPARE(U32(bmp, 2), quint32(bmp.size()));
    QCOMPARE(U32(bmp, 10), quint32(14 + 40 + 256 * 4));
    QCOMPARE(U32(bmp, 14), 40u);          // BITMAPINFOHEADER
    QCOMPARE(I32(bmp, 18), 400);
    QCOMPARE(I32(bmp, 22), 290);          // positive: rows bottom-up
    QCOMPARE(U16(bmp, 26), quint16(1));
    QCOMPARE(U16(bmp, 28), quint16(8));
    QCOMPARE(U32(bmp, 30), 0u);           // BI_RGB
    QCOMPARE(U32(bmp, 34), 400u * 290u);
    QCOMPARE(I32(bmp, 38), 2834);
    QCOMPARE(I32(bmp, 42), 2834);
    QVERIFY(U32(bmp, 46) == 256 || U32(bmp, 46) == 0);
    QCOMPARE(bmp.size(), 14 + 40 + 1024 + 400 * 290);

    QImage img;
    QVERIFY(img.loadFromData(bmp, "BMP"));
    QCOMPARE(img.size(), QSize(400, 290));
    QCOMPARE(img.format(), QImage::Format_Indexed8);
    QCOMPARE(img.colorCount(), 256);
    // The compiled-in file is the committed one.
    QCOMPARE(bmp, ReadAll(SourcePath("res/splash.bmp")));
}

void TestResources::iconFileHoldsTwo16ColourImages() {
    const QByteArray ico = ReadAll(SourcePath("res/icons/zembrik.ico"));
    QVERIFY(ico.size() > 6 + 32);
    QCOMPARE(U16(ico, 0), quint16(0));
    QCOMPARE(U16(ico, 2), quint16(1));   // icon
    QCOMPARE(U16(ico, 4), quint16(2));
    std::set<int> sizes;
    for (int i = 0; i < 2; ++i) {
        const int e = 6 + 16 * i;
        const int size = static_cast<unsigned char>(ico.at(e));
        QCOMPARE(int(static_cast<unsigned char>(ico.at(e + 1))), size);
        QCOMPARE(int(static_cast<unsigned char>(ico.at(e + 2))), 16);   // colours
        QCOMPARE(U16(ico, e + 4), quint16(1));                           // planes
        QCOMPARE(U16(ico, e + 6), quint16(4));                           // bits per pixel
        const quint32 bytes = U32(ico, e + 8);
        const int offset = int(U32(ico, e + 12));
        QVERIFY(offset + int(bytes) <= ico.size());
        const quint32 xorBytes = quint32(((size * 4 + 31) / 32) * 4 * size);
        const quint32 andBytes = quint32(((size + 31) / 32) * 4 * size);
        QCOMPARE(bytes, 40 + 16 * 4 + xorBytes + andBytes);
        QCOMPARE(U32(ico, offset), 40u);
        QCOMPARE(I32(ico, offset + 4), size);
        QCOMPARE(I32(ico, offset + 8), 2 * size);   // colour and mask bitmaps
        QCOMPARE(U16(ico, offset + 14), quint16(4));
        QCOMPARE(U32(ico, offset + 16), 0u);
        sizes.insert(size);
    }
    QCOMPARE(sizes, (std::set<int>{16, 32}));
}

void TestResources::iconImagesForQtMatchTheIconFile() {
    const QByteArray ico = ReadAll(SourcePath("res/icons/zembrik.ico"));
    QVERIFY(ico.size() > 38);
    for (int i = 0; i < 2; ++i) {
        const int size = static_cast<unsigned char>(ico.at(6 + 16 * i));
        const QImage fromIco = DecodeIcoImage(ico, int(U32(ico, 6 + 16 * i + 12)), size);
        QImage png(QString::fromUtf8(platform::IconResourcePath(size)));
        QVERIFY2(!png.isNull(), platform::IconResourcePath(size));
        QCOMPARE(png.size(), QSize(size, size));
        png = png.convertToFormat(QImage::Format_ARGB32);
        std::set<QRgb> colours;
        int opaque = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                QRgb p = png.pixel(x, y);
                QVERIFY(qAlpha(p) == 0 || qAlpha(p) == 255);
                QCOMPARE(p, fromIco.pixel(x, y));
                if (qAlpha(p)) {
                    colours.insert(p);
                    ++opaque;
                }
            }
        QVERIFY(colours.size() <= 15);
        QVERIFY(opaque > size * size / 2);
    }
    QCOMPARE(QString::fromUtf8(platform::IconResourcePath(16)), QStringLiteral(":/res/icons/zembrik-16.png"));
    QCOMPARE(QString::fromUtf8(platform::IconResourcePath(32)), QStringLiteral(":/res/icons/zembrik-32.png"));
}

void TestResources::desktopIconsAndSvg() {
    for (int size : {16, 32, 48, 128, 256}) {
        QImage img(SourcePath(qPrintable(QStringLiteral("res/icons/zembrik-%1.png").arg(size))));
        QVERIFY2(!img.isNull(), qPrintable(QString::number(size)));
        QCOMPARE(img.size(), QSize(size, size));
        QVERIFY(img.hasAlphaChannel());
        QCOMPARE(qAlpha(img.pixel(0, 0)), 0);                       // rounded corner
        QCOMPARE(qAlpha(img.pixel(size / 2, size / 2)), 255);
    }
    QFile svg(SourcePath("res/icons/zembrik.svg"));
    QVERIFY(svg.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&svg);
    QVERIFY(xml.readNextStartElement());
    QCOMPARE(xml.name().toString(), QStringLiteral("svg"));
    QCOMPARE(xml.attributes().value(QStringLiteral("viewBox")).toString(),
             QStringLiteral("0 0 256 256"));
    while (!xml.atEnd()) xml.readNext();
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
}

// ---- dialog units --------------------------------------------------------------------

void TestResources::mulDiv_data() {
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("numerator");
    QTest::addColumn<int>("denominator");
    QTest::addColumn<int>("result");
    QTest::newRow("exact") << 8 << 7 << 4 << 14;
    QTest::newRow("half rounds up") << 7 << 6 << 4 << 11;           // 10.5
    QTest::newRow("below half rounds down") << 7 << 13 << 8 << 11;  // 11.375
    QTest::newRow("negative half away from zero") << -7 << 6 << 4 << -11;
    QTest::newRow("negative denominator") << 7 << 6 << -4 << -11;
    QTest::newRow("zero") << 0 << 7 << 4 << 0;
    QTest::newRow("no overflow in the product") << 1 << 0x40000000 << 8 << 0x08000000;
    QTest::newRow("large product") << 0x40000000 << 6 << 8 << 0x30000000;
    QTest::newRow("result too large") << 0x40000000 << 8 << 1 << -1;
    QTest::newRow("denominator zero") << 5 << 3 << 0 << -1;
}

void TestResources::mulDiv() {
    QFETCH(int, number);
    QFETCH(int, numerator);
    QFETCH(int, denominator);
    QFETCH(int, result);
    QCOMPARE(platform::MulDiv(number, numerator, denominator), result);
}

void TestResources::dialogUnitsToPixels() {
    // The classic 8-point base units, 6 x 13.
    const platform::BaseUnits classic{6, 13};
    platform::PixelRect r = platform::DialogRectToPixels({7, 47, 295, 77}, classic);
    QCOMPARE(r.x, 11);        // 10.5
    QCOMPARE(r.y, 76);        // 76.375
    QCOMPARE(r.width, 443);   // 442.5
    QCOMPARE(r.height, 125);  // 125.125
    const platform::PixelSize page =
        platform::TemplateSizeToPixels(*res::FindTemplate(res::IDD_AGREEMENT), classic);
    QCOMPARE(page.width, 464);    // 463.5
    QCOMPARE(page.height, 323);   // 323.375
    QCOMPARE(platform::DialogXToPixels(4, classic), 6);
    QCOMPARE(platform::DialogYToPixels(8, classic), 13);

    // The page font's base units come from its own metrics.
    const QFont font = platform::PageFont();
    const QFontMetrics fm(font);
    const platform::BaseUnits units = platform::PageBaseUnits();
    const int letters =
        fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    QVERIFY(std::abs(units.x * 52 - letters) <= 26);
    QCOMPARE(units.y, fm.height());
}

void TestResources::pageFontIsInstalled() {
    // Every fit below is measured with this font; a substitute would make them meaningless.
    const QFont font = platform::PageFont();
    QCOMPARE(QFontInfo(font).family(), QString::fromUtf8(res::PageFontFamily()));
    QCOMPARE(font.pointSize(), res::PageFontPointSize());
    QVERIFY(!font.bold() && !font.italic());
}

// ---- texts fit their controls --------------------------------------------------------

void TestResources::textFits_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<Fit>("fit");

    const platform::BaseUnits units = platform::PageBaseUnits();
    auto pixels = [&](const DlgRect& d) {
        platform::PixelRect p = platform::DialogRectToPixels(d, units);
        return QRect(p.x, p.y, p.width, p.height);
    };
    // Page 103 moves the message's bottom edge to twice its distance from the top.
    auto enlarged = [&](const DlgRect& d) {
        QRect r = pixels(d);
        r.setHeight(2 * (r.y() + r.height()) - r.y());
        return r;
    };
    auto format = [](std::string f) {
        f.replace(f.find("%s"), 2, "2.11");
        return QString::fromStdString(f);
    };

    for (const res::DialogTemplate& t : res::AllTemplates()) {
        int n = 0;
        for (const res::ControlTemplate& c : t.controls) {
            ++n;
            Fit fit;
            switch (c.cls) {
            case C::Static: fit = Fit::Static; break;
            case C::Button: fit = Fit::Button; break;
            case C::RadioButton: fit = Fit::Radio; break;
            case C::GroupBox: fit = Fit::GroupBox; break;
            default: continue;
            }
            QString text = QString::fromUtf8(c.text);
            if (text.isEmpty())
                continue;   // filled by the page: its texts have rows of their own below
            if (text.contains(QLatin1String("%s"))) text = format(c.text);
            QTest::addRow("%u #%d id %d %.20s", t.id, n, c.id, c.text)
                << text << pixels(c.rect) << fit;
        }
    }

    const res::DialogTemplate& status = *res::FindTemplate(res::IDD_STATUS);
    const DlgRect message = status.controls.at(3).rect;
    const DlgRect ok = status.controls.at(0).rect;
    // The status page shows the outcome in the enlarged message: five lines of the
    // upgrade text cannot fit the 36 units of the template.
    QTest::newRow("103 string 111") << format(Load(res::IDS_STATUS_UPGRADE)) << enlarged(message)
                                    << Fit::Static;
    for (unsigned id : {res::IDS_STATUS_BROKEN, res::IDS_RESCUE_STEP1, res::IDS_RESCUE_STEP2,
                        res::IDS_RESCUE_STEP3})
        QTest::addRow("103 string %u", id) << QString::fromStdString(Load(id)) << enlarged(message)
                                           << Fit::Static;
    // Not a Norvane: the gateway's address at its longest.
    QTest::newRow("103 not a Norvane") << QString::fromStdString(res::NotNorvaneMessage("255.255.255.255"))
                                       << enlarged(message) << Fit::Static;
    // The restart wait's line below its bar, at its longest: hours of minutes, and the
    // hint from five minutes on.
    const res::DialogTemplate& wait = *res::FindTemplate(res::IDD_RESTART_WAIT);
    for (unsigned seconds : {59u, 299u, 300u, 5999u, 99999u})
        QTest::addRow("106 waited %u s", seconds)
            << QString::fromStdString(res::RestartWaitedMessage(seconds)) << pixels(wait.controls.at(2).rect)
            << Fit::Static;
    // The transfer page's question in its notice, and the lines of its interface list at
    // their longest: names of 15 characters as the kernel makes them for USB adapters.
    const res::DialogTemplate& transfer = *res::FindTemplate(res::IDD_TRANSFER);
    for (bool several : {true, false})
        for (bool linkUp : {true, false})
            QTest::addRow("105 choice, several %d, link up %d", int(several), int(linkUp))
                << QString::fromStdString(res::InterfaceChoicePrompt(several, linkUp))
                << pixels(transfer.controls.at(0).rect) << Fit::Static;
    using K = res::ListedLinkKind;
    struct Line { const char* name; K kind; bool up, carrier; };
    for (const Line& l : {Line{"enx00e04c680a1b", K::Wired, true, true}, Line{"enx00e04c680a1b", K::Wired, true, false},
                          Line{"enx00e04c680a1b", K::Wired, false, false},
                          Line{"wlx00e04c680a1b", K::Wireless, true, false}, Line{"wlx00e04c680a1b", K::Wireless, false, false},
                          Line{"vethbd1c2e3f4a5", K::Virtual, true, true}, Line{"vethbd1c2e3f4a5", K::Virtual, false, false}})
        QTest::addRow("105 list %s", res::InterfaceListLine(l.name, l.kind, l.up, l.carrier).c_str())
            << QString::fromStdString(res::InterfaceListLine(l.name, l.kind, l.up, l.carrier))
            << pixels(transfer.controls.at(2).rect) << Fit::ListLine;
    for (unsigned id : {res::IDS_RESCUE_BUTTON, res::IDS_NEXT_BUTTON})
        QTest::addRow("103 button 1 string %u", id)
            << QString::fromStdString(Load(id)) << pixels(ok) << Fit::Button;
}

void TestResources::textFits() {
    QFETCH(QString, text);
    QFETCH(QRect, rect);
    QFETCH(Fit, fit);
    QVERIFY(!text.isEmpty());

    const QFont font = platform::PageFont();
    const QFontMetrics fm(font);
    const QString shown = fit == Fit::Button ? QString(text).remove(QLatin1Char('&')) : text;
    if (fit == Fit::Static) {
        // What the page's label needs at the control's width, word-wrapped, line breaks kept.
        QLabel label(text);
        label.setFont(font);
        label.setWordWrap(true);
        label.setTextFormat(Qt::PlainText);
        const int height = label.heightForWidth(rect.width());
        QVERIFY2(height <= rect.height(),
                 qPrintable(QStringLiteral("needs %1 px, has %2").arg(height).arg(rect.height())));
        const QRect needed = fm.boundingRect(QRect(0, 0, rect.width(), 100000),
                                             Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text);
        QVERIFY2(needed.width() <= rect.width(), "a word is wider than the control");
        QVERIFY2(needed.height() <= rect.height(),
                 qPrintable(QStringLiteral("needs %1 px, has %2").arg(needed.height()).arg(rect.height())));
        return;
    }
    QVERIFY2(!shown.contains(QLatin1Char('\n')), "one line only");
    if (fit == Fit::ListLine) {
        // Beside the frame, the scroll bar that a longer list shows and the line's margins;
        // and room for four lines at least, so the choice is seen at a glance.
        const QStyle* style = QApplication::style();
        const int room = rect.width() - 2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth)
            - style->pixelMetric(QStyle::PM_ScrollBarExtent) - 2 * 4;
        const int width = fm.horizontalAdvance(shown);
        QVERIFY2(width <= room, qPrintable(QStringLiteral("needs %1 px, has %2").arg(width).arg(room)));
        QVERIFY2(4 * (fm.height() + 2) <= rect.height() - 4, qPrintable(QStringLiteral("%1 px high").arg(rect.height())));
        return;
    }
    const int width = fm.horizontalAdvance(shown);
    int room = rect.width();
    if (fit == Fit::Button) room -= 2 * 4;      // frame and a little space on each side
    if (fit == Fit::Radio) room -= 16;          // the indicator and its gap
    if (fit == Fit::GroupBox) room -= 2 * 8;    // title set in from the frame's corners
    QVERIFY2(width <= room, qPrintable(QStringLiteral("needs %1 px, has %2").arg(width).arg(room)));
    const int lineRoom = fit == Fit::Button ? rect.height() - 2 * 2 : rect.height();
    QVERIFY2(fm.height() <= lineRoom,
             qPrintable(QStringLiteral("line %1 px, has %2").arg(fm.height()).arg(lineRoom)));
}

QTEST_MAIN(TestResources)
#include "test_resources.moc"

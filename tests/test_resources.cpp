// The resources: properties of the eight templates and the string table, read against
// the ids res/Resources.h declares and the program's use of them; the agreement pieces,
// the splash bitmap and icon formats, the dialog-unit conversion, and that every text a
// page shows fits its control in the page font.
#include <QtTest>

#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QRegularExpression>
#include <QStyle>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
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

// The ids res/Resources.h declares, by name: "constexpr unsigned IDS_NEXT_BUTTON = 117;".
// Only the prefix given (IDD_ templates, IDC_ controls, IDS_ strings, IDI_/IDB_ images).
std::map<QString, long long> DeclaredIds(const QString& prefix) {
    static const QString header = QString::fromUtf8(ReadAll(SourcePath("res/Resources.h")));
    static const QRegularExpression line(QStringLiteral(
        "^constexpr\\s+(?:unsigned|int)\\s+(ID[A-Z]_\\w+)\\s*=\\s*(-?\\d+)\\s*;"),
        QRegularExpression::MultilineOption);
    std::map<QString, long long> ids;
    for (const QRegularExpressionMatch& m : line.globalMatch(header))
        if (m.captured(1).startsWith(prefix))
            ids[m.captured(1)] = m.captured(2).toLongLong();
    return ids;
}

// The string ids Resources.h declares: each IDS_ constant, and every id of a
// IDS_..._FIRST to IDS_..._LAST range.
std::set<unsigned> DeclaredStringIds() {
    const std::map<QString, long long> ids = DeclaredIds(QStringLiteral("IDS_"));
    std::set<unsigned> out;
    for (const auto& [name, id] : ids) {
        out.insert(unsigned(id));
        if (name.endsWith(QLatin1String("_FIRST"))) {
            const auto last = ids.find(name.chopped(6) + QStringLiteral("_LAST"));
            if (last != ids.end())
                for (long long i = id; i <= last->second; ++i)
                    out.insert(unsigned(i));
        }
    }
    return out;
}

// The program's own sources, outside res/ and the tests: what the wizard and its helper
// are built from.
QString ProgramSources() {
    QString all;
    for (const char* dir : {"app", "device", "platform", "netaddr"}) {
        QDirIterator it(SourcePath(dir), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            all += QString::fromUtf8(ReadAll(it.next())) + QLatin1Char('\n');
    }
    return all;
}

bool Mentions(const QString& sources, const QString& pattern) {
    return sources.contains(QRegularExpression(pattern));
}

// The texts a page may show through printf: the templates' texts and the strings.
std::vector<std::pair<QString, std::string>> AllTexts() {
    std::vector<std::pair<QString, std::string>> texts;
    for (const res::DialogTemplate& t : res::AllTemplates())
        for (const res::ControlTemplate& c : t.controls)
            texts.emplace_back(QStringLiteral("page %1 control %2").arg(t.id).arg(c.id), c.text);
    for (unsigned id : res::StringIds())
        texts.emplace_back(QStringLiteral("string %1").arg(id), Load(id));
    return texts;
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
    void templatesAreTheDeclaredOnes();
    void templatesShareFontAndTitle();
    void controlsLieInsideTheirPage();
    void controlIdsAreDeclaredAndUsed();
    void controlStylesFitTheirClass();
    void finishNoticeBeginsWithSuccess();
    void formatsHaveOneVersionRightAfterV();

    void stringTableHoldsTheDeclaredIds();
    void everyStringIsUsed();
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

void TestResources::templatesAreTheDeclaredOnes() {
    std::vector<unsigned> declared;
    for (const auto& [name, id] : DeclaredIds(QStringLiteral("IDD_")))
        declared.push_back(unsigned(id));
    std::sort(declared.begin(), declared.end());
    QVERIFY(!declared.empty());
    std::vector<unsigned> ids;
    for (const auto& t : res::AllTemplates()) ids.push_back(t.id);
    QCOMPARE(ids, declared);   // every declared page, in id order, and no other
    for (unsigned id : declared) {
        const res::DialogTemplate* t = res::FindTemplate(id);
        QVERIFY2(t && t->id == id, qPrintable(QString::number(id)));
        QVERIFY2(!t->controls.empty(), qPrintable(QString::number(id)));
    }
    for (unsigned id : {0u, declared.front() - 1, declared.back() + 1})
        QVERIFY2(!res::FindTemplate(id), qPrintable(QString::number(id)));
}

void TestResources::templatesShareFontAndTitle() {
    // One face and size for every page, and one title for every page with a title bar;
    // the splash alone has neither bar nor title.
    const res::DialogTemplate& first = res::AllTemplates().front();
    std::set<std::string> titles;
    for (const res::DialogTemplate& t : res::AllTemplates()) {
        QCOMPARE(QString::fromUtf8(t.fontName), QString::fromUtf8(first.fontName));
        QCOMPARE(t.pointSize, first.pointSize);
        QVERIFY(t.cx > 0 && t.cy > 0);
        QCOMPARE(t.hasTitleBar, t.id != res::IDD_SPLASH);
        if (t.hasTitleBar)
            titles.insert(t.title);
        else
            QCOMPARE(QString::fromUtf8(t.title), QString());
    }
    QCOMPARE(titles.size(), std::size_t(1));
    QVERIFY(titles.begin()->find("Norvane") != std::string::npos);
}

void TestResources::controlsLieInsideTheirPage() {
    for (const res::DialogTemplate& t : res::AllTemplates())
        for (const res::ControlTemplate& c : t.controls) {
            const QByteArray where = QByteArray::number(t.id) + " control " + QByteArray::number(c.id) + " "
                                     + QByteArray(c.text).left(20);
            QVERIFY2(c.text != nullptr, where.constData());
            QVERIFY2(c.rect.x >= 0 && c.rect.y >= 0 && c.rect.cx > 0 && c.rect.cy > 0, where.constData());
            QVERIFY2(c.rect.x + c.rect.cx <= t.cx && c.rect.y + c.rect.cy <= t.cy, where.constData());
        }
}

void TestResources::controlIdsAreDeclaredAndUsed() {
    // Every id a template uses is one Resources.h declares, and every declared control
    // id is on some page; a page never holds one id twice, but for the unnamed statics.
    std::set<int> declared;
    for (const auto& [name, id] : DeclaredIds(QStringLiteral("IDC_")))
        declared.insert(int(id));
    std::set<unsigned> images;
    for (const QString& prefix : {QStringLiteral("IDB_"), QStringLiteral("IDI_")})
        for (const auto& [name, id] : DeclaredIds(prefix))
            images.insert(unsigned(id));
    std::set<int> used;
    for (const res::DialogTemplate& t : res::AllTemplates()) {
        std::set<int> onPage;
        for (const res::ControlTemplate& c : t.controls) {
            const QByteArray where = QByteArray::number(t.id) + " control " + QByteArray::number(c.id);
            QVERIFY2(declared.count(c.id), where.constData());
            QVERIFY2(c.id == res::IDC_STATIC || onPage.insert(c.id).second, where.constData());
            used.insert(c.id);
            // A picture names a declared image; nothing else names one.
            if (c.cls == C::Picture)
                QVERIFY2(images.count(c.imageId) && c.imageId != 0, where.constData());
            else
                QCOMPARE(c.imageId, 0u);
        }
    }
    QCOMPARE(used, declared);
}

void TestResources::controlStylesFitTheirClass() {
    for (const res::DialogTemplate& t : res::AllTemplates()) {
        int defaults = 0, buttons = 0;
        bool inRadioGroup = false;
        for (const res::ControlTemplate& c : t.controls) {
            const QByteArray where = QByteArray::number(t.id) + " control " + QByteArray::number(c.id);
            const auto has = [&](std::uint32_t bit) { return (c.style & bit) != 0; };
            if (c.cls == C::Button) {
                ++buttons;
                defaults += has(res::kDefault);
                QVERIFY2(has(res::kTabStop), where.constData());   // reached with Tab
            } else {
                QVERIFY2(!has(res::kDefault), where.constData());   // only a push button is one
            }
            // The person never types into the pages: the agreement and the file's path
            // are shown, not edited.
            if (c.cls == C::Edit)
                QVERIFY2(has(res::kReadOnly), where.constData());
            if (has(res::kMultiLine))
                QVERIFY2(c.cls == C::Edit && has(res::kVScroll), where.constData());
            if (c.cls == C::Progress)
                QVERIFY2(has(res::kSmooth), where.constData());
            // A run of radio buttons: the first starts the group and takes the Tab stop,
            // the others belong to it.
            if (c.cls == C::RadioButton) {
                QCOMPARE(has(res::kGroup), !inRadioGroup);
                QCOMPARE(has(res::kTabStop), !inRadioGroup);
                inRadioGroup = true;
            } else {
                inRadioGroup = false;
            }
        }
        // A page with buttons has one default button: Enter presses it.
        QCOMPARE(defaults, buttons > 0 ? 1 : 0);
    }
}

void TestResources::finishNoticeBeginsWithSuccess() {
    const res::DialogTemplate* t = res::FindTemplate(res::IDD_FINISH);
    QVERIFY(t);
    const auto notice = std::find_if(t->controls.begin(), t->controls.end(),
                                     [](const res::ControlTemplate& c) { return c.id == res::IDC_FINISH_NOTICE; });
    QVERIFY(notice != t->controls.end());
    QVERIFY(QString::fromUtf8(notice->text).startsWith(
        QStringLiteral("Norvane software has been updated successfully.")));
    // Shown as plain text, not a format: no conversion may slip into it.
    QVERIFY(!std::strchr(notice->text, '%'));
}

void TestResources::formatsHaveOneVersionRightAfterV() {
    // The texts filled in with printf: the version line of the status and the finish
    // page. Each has one conversion, the version right after its "v"; no other text
    // holds a % at all.
    std::set<QString> formats;
    for (const auto& [where, text] : AllTexts()) {
        const std::size_t at = text.find('%');
        if (at == std::string::npos)
            continue;
        formats.insert(where);
        QVERIFY2(at > 0 && text.substr(at - 1, 3) == "v%s", qPrintable(where));
        QVERIFY2(text.find('%', at + 1) == std::string::npos, qPrintable(where));
    }
    const res::DialogTemplate* finish = res::FindTemplate(res::IDD_FINISH);
    QVERIFY(finish);
    std::set<QString> expected{QStringLiteral("string %1").arg(res::IDS_STATUS_UPGRADE)};
    for (const res::ControlTemplate& c : finish->controls)
        if (c.id == res::IDC_MESSAGE)
            expected.insert(QStringLiteral("page %1 control %2").arg(finish->id).arg(c.id));
    QCOMPARE(formats, expected);
}

// ---- strings -------------------------------------------------------------------------

void TestResources::stringTableHoldsTheDeclaredIds() {
    // The table holds a string for every id Resources.h declares and for no other; the
    // ids are one run, as the classic resource compiler's block is.
    const std::set<unsigned> declared = DeclaredStringIds();
    QVERIFY(!declared.empty());
    const std::vector<unsigned> ids = res::StringIds();
    QCOMPARE(std::set<unsigned>(ids.begin(), ids.end()), declared);
    QCOMPARE(ids.size(), declared.size());   // none twice
    QCOMPARE(*declared.rbegin() - *declared.begin() + 1, unsigned(declared.size()));
    for (unsigned id : ids) {
        std::string s;
        QVERIFY2(res::LoadString(id, s), qPrintable(QString::number(id)));
        QVERIFY2(!s.empty(), qPrintable(QString::number(id)));
    }
}

void TestResources::everyStringIsUsed() {
    // Each string id is named in the program's sources; the steps of a numbered series
    // (IDS_RESCUE_STEP1, 2, 3) through their first one and an offset, the agreement's
    // pieces through their range's first and last id.
    const QString sources = ProgramSources();
    const std::map<QString, long long> ids = DeclaredIds(QStringLiteral("IDS_"));
    static const QRegularExpression numbered(QStringLiteral("^(.*\\D)(\\d+)$"));
    for (const auto& [name, id] : ids) {
        bool used = Mentions(sources, QStringLiteral("\\b%1\\b").arg(name));
        const QRegularExpressionMatch m = numbered.match(name);
        if (!used && m.hasMatch() && m.captured(2).toInt() > 1)
            used = Mentions(sources, QStringLiteral("\\b") + m.captured(1) + QStringLiteral("1\\s*\\+"));
        QVERIFY2(used, qPrintable(name + QStringLiteral(" is never used")));
    }
}

void TestResources::unknownStringLeavesTextAlone() {
    const std::set<unsigned> declared = DeclaredStringIds();
    QVERIFY(!declared.empty());
    std::vector<unsigned> unknown{0u, *declared.begin() - 1, *declared.rbegin() + 1, 61440u};
    for (const QString& prefix : {QStringLiteral("IDB_"), QStringLiteral("IDI_")})
        for (const auto& [name, id] : DeclaredIds(prefix))
            unknown.push_back(unsigned(id));   // an image's id is no string's
    for (unsigned id : unknown) {
        QVERIFY2(!declared.count(id), qPrintable(QString::number(id)));
        std::string s = "unchanged";
        QVERIFY2(!res::LoadString(id, s), qPrintable(QString::number(id)));
        QCOMPARE(s, std::string("unchanged"));
    }
}

// ---- agreement -----------------------------------------------------------------------

void TestResources::agreementPieces() {
    QVERIFY(res::IDS_AGREEMENT_LAST > res::IDS_AGREEMENT_FIRST);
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

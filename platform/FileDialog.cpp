#include "platform/FileDialog.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>

#include "platform/Dialog.h"
#include "platform/File.h"
#include "platform/detail/PageKeys.h"
#include "platform/detail/QtText.h"

namespace platform {

using detail::ToQ;

namespace {

// "All Files (*.*)|*.*||" → "All Files (*)". Qt reads the patterns from the parentheses,
// and there "*.*" would take only names with a dot, where the filter means every name.
QStringList ConvertFilter(const std::string& filter)
{
    QStringList result;
    const QStringList parts = ToQ(filter).split(QLatin1Char('|'));
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i].trimmed();
        if (description.isEmpty())
            break;
        const qsizetype paren = description.lastIndexOf(QLatin1Char('('));
        if (paren > 0 && description.endsWith(QLatin1Char(')')))
            description = description.left(paren).trimmed();
        QStringList patterns;
        for (QString p : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            p = p.trimmed();
            if (p == QLatin1String("*.*"))
                p = QStringLiteral("*");
            patterns << p;
        }
        if (patterns.isEmpty())
            patterns << QStringLiteral("*");
        result << QStringLiteral("%1 (%2)").arg(description, patterns.join(QLatin1Char(' ')));
    }
    if (result.isEmpty())
        result << QStringLiteral("All Files (*)");
    return result;
}

// Qt's file dialog reads and writes its history, last folder and view through QSettings
// ("QtProject" in the user's configuration folder) whatever its options say, and the
// program keeps no state between runs. Every QSettings store of the process is therefore
// moved to a place where no file can be: under a device node, which is not a folder. There
// every read finds nothing and every write fails before any folder or file is made.
void KeepNoSettings()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    const QString nowhere = QStringLiteral("/dev/null");
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        for (QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope})
            QSettings::setPath(format, scope, nowhere);
}

}  // namespace

bool FileOpenDialog(Dialog* parent, const std::string& defaultExt, const std::string& initialName, bool mustExist,
                    const std::string& filter, std::string& path)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return false;
    detail::InstallKeyRepeatGate();
    KeepNoSettings();
    QWidget* owner = parent ? static_cast<QWidget*>(parent->NativeWidget()) : nullptr;
    QFileDialog dialog(owner);
    dialog.setObjectName(QStringLiteral("zembrik-filedialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(mustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog.setNameFilters(ConvertFilter(filter));
    dialog.setWindowModality(Qt::ApplicationModal);
    QString ext = ToQ(defaultExt);
    if (ext.startsWith(QLatin1Char('.')))
        ext.remove(0, 1);
    if (!ext.isEmpty())
        dialog.setDefaultSuffix(ext);
    if (!initialName.empty()) {
        const QFileInfo initial(ToQ(initialName));
        if (initial.isDir()) {
            dialog.setDirectory(initial.absoluteFilePath());
        } else {
            if (initial.absoluteDir().exists())
                dialog.setDirectory(initial.absolutePath());
            dialog.selectFile(initial.fileName());
        }
    } else {
        const std::vector<std::string> folders = UpdateFileFolders();
        dialog.setDirectory(folders.empty() ? QDir::currentPath() : QFile::decodeName(folders.front().c_str()));
    }
    if (dialog.exec() != QDialog::Accepted)
        return false;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.first().isEmpty())
        return false;
    path = QFile::encodeName(QFileInfo(chosen.first()).absoluteFilePath()).toStdString();
    return true;
}

}  // namespace platform

/*
 * Builds a one-button Qt box from a text and an icon code and blocks in exec() until the user
 * dismisses it. The string-id form only loads its text and hands on to the text form, so both
 * share one path.
 */
#include "platform/MessageBox.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>

#include "platform/Dialog.h"
#include "platform/System.h"
#include "platform/detail/PageKeys.h"
#include "platform/detail/ProgramIcon.h"
#include "platform/detail/QtText.h"
#include "res/Resources.h"

namespace platform {

using detail::ForDisplay;
using detail::ToQ;

int MessageBoxText(const std::string& text, unsigned type, unsigned helpId)
{
    // A console-only QCoreApplication fails this cast just as a null instance does, and widgets
    // cannot be created under either.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        std::fprintf(stderr, "%s: %s\n", ApplicationName().c_str(), text.c_str());
        return 0;
    }
    detail::InstallKeyRepeatGate();
    QMessageBox box;
    box.setObjectName(QStringLiteral("zembrik-messagebox"));
    box.setWindowTitle(ToQ(ApplicationName()));
    // Plain text stops Qt from reading markup characters in a message as rich text.
    box.setTextFormat(Qt::PlainText);
    box.setText(ForDisplay(text));
    // Only bits 4 to 7 choose the icon: 0x10 gives Critical, while 0x30 and 0x0 match no case and
    // get Warning.
    switch (type & 0xF0u) {
    case kIconStop:
        box.setIcon(QMessageBox::Critical);
        break;
    case 0x20u:
        box.setIcon(QMessageBox::Question);
        break;
    case 0x40u:
        box.setIcon(QMessageBox::Information);
        break;
    default:   // exclamation, and the icon given when none is named
        box.setIcon(QMessageBox::Warning);
        break;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.setProperty("helpId", helpId);
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowIcon(detail::ProgramIcon());
    box.exec();
    return IDOK;
}

int MessageBox(unsigned stringId, unsigned type, unsigned helpId)
{
    std::string text;
    res::LoadString(stringId, text);
    return MessageBoxText(text, type, helpId);
}

}  // namespace platform

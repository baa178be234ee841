// A stand-in for zembrik-netaddr: a shell script in a folder of its own, which the
// wizard's address calls start instead of the real helper while the object lives. In
// the body, @DIR@ becomes that folder (for files the script leaves for the test) and
// @HELPER@ the real helper.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include "platform/Net.h"

namespace testsupport {

class FakeAddressHelper {
public:
    FakeAddressHelper(const QString& body, const QString& realHelper) : m_realHelper(realHelper)
    {
        path = m_dir.path() + "/zembrik-netaddr";
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) {
            QString text = "#!/bin/sh\n" + body;
            text.replace("@DIR@", m_dir.path());
            text.replace("@HELPER@", realHelper);
            f.write(text.toUtf8());
            f.close();
            f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        platform::SetAddressHelperPath(path.toStdString());
    }
    ~FakeAddressHelper() { platform::SetAddressHelperPath(m_realHelper.toStdString()); }
    FakeAddressHelper(const FakeAddressHelper&) = delete;
    FakeAddressHelper& operator=(const FakeAddressHelper&) = delete;

    // A file the script wrote into its folder; empty when there is none.
    QByteArray Read(const char* name) const
    {
        QFile f(m_dir.path() + "/" + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QString path;   // the script

private:
    QTemporaryDir m_dir;
    QString m_realHelper;
};

}  // namespace testsupport

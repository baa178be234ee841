// ip(8) for tests that run in a network namespace of their own: running it, making veth
// pairs, and reading back an interface's IPv4 addresses.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace testsupport {

// Runs "ip LINE" (words split at spaces), through prefix when given (e.g. nsenter -t PID
// -n). True when ip exits 0 within 10 s; otherwise warns with ip's error text unless quiet.
inline bool Ip(const QString& line, bool quiet = false, const QStringList& prefix = {})
{
    QProcess p;
    const QStringList words = line.split(' ', Qt::SkipEmptyParts);
    if (prefix.isEmpty())
        p.start("ip", words);
    else
        p.start(prefix.front(), prefix.mid(1) + QStringList{"ip"} + words);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(1000);
        if (!quiet)
            qWarning("ip %s: no answer", qPrintable(line));
        return false;
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (!quiet)
            qWarning("ip %s: %s", qPrintable(line), p.readAllStandardError().constData());
        return false;
    }
    return true;
}

// A veth pair: name and its peer, both in this namespace and both down.
inline bool AddVethPair(const QString& name, const QString& peer)
{
    return Ip(QString("link add %1 type veth peer name %2").arg(name, peer));
}

// The lines "ip -4 -o addr show dev DEV" prints, each with its spaces simplified.
inline QStringList Ipv4AddressLines(const QString& dev)
{
    QProcess p;
    p.start("ip", {"-4", "-o", "addr", "show", "dev", dev});
    p.waitForFinished(10000);
    QStringList lines;
    for (const QString& line : QString::fromLocal8Bit(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
        lines << line.simplified();
    return lines;
}

// The IPv4 addresses of dev as "a.b.c.d/len".
inline QStringList Ipv4Addresses(const QString& dev)
{
    QStringList out;
    for (const QString& line : Ipv4AddressLines(dev)) {
        const QStringList words = line.split(' ');
        const qsizetype at = words.indexOf("inet");
        if (at >= 0 && at + 1 < words.size())
            out << words[at + 1];
    }
    return out;
}

}  // namespace testsupport

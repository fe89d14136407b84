/*
 * Keeps only the settings file path; each call opens a fresh QSettings on it, so reads and writes
 * always go to the file itself. allow() reads the stored list, drops empty entries, adds the
 * origin unless it is already there, writes the file and reports whether the write succeeded.
 */
#include "shell/channel/ConsentStore.h"

#include <utility>

#include <QSettings>
#include <QStringList>

namespace {

const QString kOrganisation = QStringLiteral("Lumora");
const QString kKey = QStringLiteral("consent/allowedOrigins");

}  // namespace

ConsentStore::ConsentStore(QString fileName) : m_fileName(std::move(fileName))
{
}

QString ConsentStore::fileFor(const std::string& programName)
{
    // The temporary QSettings is built only to learn the path of the per-user file.
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, kOrganisation,
                     QString::fromStdString(programName))
        .fileName();
}

std::vector<std::string> ConsentStore::allowedOrigins() const
{
    const QSettings settings(m_fileName, QSettings::NativeFormat);
    std::vector<std::string> origins;
    for (const QString& origin : settings.value(kKey).toStringList()) {
        // Entries that are blank after trimming are skipped; the others are returned trimmed.
        const QString trimmed = origin.trimmed();
        if (!trimmed.isEmpty()) origins.push_back(trimmed.toStdString());
    }
    return origins;
}

bool ConsentStore::allow(const std::string& origin)
{
    QSettings settings(m_fileName, QSettings::NativeFormat);
    QStringList origins = settings.value(kKey).toStringList();
    // Removes only empty entries; entries made only of blanks stay stored.
    origins.removeAll(QString());
    const QString entry = QString::fromStdString(origin);
    if (!origins.contains(entry, Qt::CaseInsensitive)) origins.append(entry);
    settings.setValue(kKey, origins);
    // sync() writes at once, so status() reflects any failure to write the file.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

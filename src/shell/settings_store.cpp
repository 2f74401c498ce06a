/*
 * Wraps QSettings on an INI file and prefixes every key with one fixed group. Write syncs to disk
 * at once and throws TrapError when the status reports an error. ReadNumber throws TrapError when
 * the text does not parse as a number.
 */
#include "shell/settings_store.h"

#include <QDir>
#include <QStandardPaths>

#include "shell/error_trap.h"

namespace shell {

namespace {
const QString kSection = QStringLiteral("Marlitune/");
}

SettingsStore::SettingsStore(const QString& iniPath) : settings_(iniPath, QSettings::IniFormat) {}

QString SettingsStore::DefaultPath() {
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(config).filePath(QStringLiteral("Quenlow/Quenlow.ini"));
}

QString SettingsStore::Read(const QString& key, const QString& fallback) const {
    return settings_.value(kSection + key, fallback).toString();
}

double SettingsStore::ReadNumber(const QString& key, const QString& fallback) const {
    bool ok = false;
    // Blanks around the number are trimmed. The fallback is parsed too, so a missing key with a
    // non-numeric or empty fallback also throws.
    const double number = Read(key, fallback).trimmed().toDouble(&ok);
    if (!ok) throw TrapError("Type mismatch");
    return number;
}

void SettingsStore::Write(const QString& key, const QString& value) {
    settings_.setValue(kSection + key, value);
    // Syncs before checking the status, so a failed write is reported here and not on some later
    // call.
    settings_.sync();
    if (settings_.status() != QSettings::NoError)
        throw TrapError("Cannot write the settings file " + settings_.fileName());
}

}  // namespace shell

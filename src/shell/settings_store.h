#pragma once

// The per-user settings: text values in one INI file, group "Marlitune",
// written and flushed the moment they change.

#include <QSettings>
#include <QString>

namespace shell {

class SettingsStore {
  public:
    // The store at `iniPath`; DefaultPath() for the user's own.
    explicit SettingsStore(const QString& iniPath);
    // Quenlow/Quenlow.ini in the user's configuration folder (XDG_CONFIG_HOME).
    static QString DefaultPath();

    // The stored text, or `fallback` when the key is missing.
    QString Read(const QString& key, const QString& fallback) const;
    // The stored text read as a number; a text that is not one fails.
    double ReadNumber(const QString& key, const QString& fallback) const;
    // Stores at once; a failure to store throws.
    void Write(const QString& key, const QString& value);

    QString FilePath() const { return settings_.fileName(); }

  private:
    QSettings settings_;
};

}  // namespace shell

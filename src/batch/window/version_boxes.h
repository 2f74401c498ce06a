#pragma once

// The two check boxes that choose which tag versions the batch run writes,
// remembered in the settings the moment they change.

#include <QObject>

class QCheckBox;

namespace shell {
class Desktop;
class SettingsStore;
}  // namespace shell

namespace batch {

class VersionBoxes : public QObject {
  public:
    VersionBoxes(QCheckBox* chkv1, QCheckBox* chkv2, shell::SettingsStore& store,
                 shell::Desktop& desktop, QObject* parent = nullptr);

    // Store "1" or "0" under "ID3 v1" / "ID3 v2". They run on every change
    // of a box, by the user or by start-up.
    void chkv1_Click();
    void chkv2_Click();

    // Start-up: a box is checked when its stored value, read as a number,
    // equals 1. A stored text that is no number fails and leaves the box.
    void RestoreV1();
    void RestoreV2();

    // The box that has a run keep the old tags' other frames: set from
    // "Keep frames" at once (unchecked unless it is 1), then stored on every
    // change.
    void AddKeepBox(QCheckBox* box);

  private:
    void Store(const QString& key, QCheckBox* box);
    void Restore(const QString& key, QCheckBox* box);

    QCheckBox* chkv1_;
    QCheckBox* chkv2_;
    shell::SettingsStore& store_;
    shell::Desktop& desktop_;
};

}  // namespace batch

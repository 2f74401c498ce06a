#include "batch/window/version_boxes.h"

#include <QCheckBox>
#include <exception>

#include "shell/desktop.h"
#include "shell/product_title.h"
#include "shell/settings_store.h"

namespace batch {

namespace {
const QString kV1Key = QStringLiteral("ID3 v1");
const QString kV2Key = QStringLiteral("ID3 v2");
const QString kKeepKey = QStringLiteral("Keep frames");
}  // namespace

VersionBoxes::VersionBoxes(QCheckBox* chkv1, QCheckBox* chkv2, shell::SettingsStore& store,
                           shell::Desktop& desktop, QObject* parent)
    : QObject(parent), chkv1_(chkv1), chkv2_(chkv2), store_(store), desktop_(desktop) {
    connect(chkv1_, &QCheckBox::toggled, this, &VersionBoxes::chkv1_Click);
    connect(chkv2_, &QCheckBox::toggled, this, &VersionBoxes::chkv2_Click);
}

void VersionBoxes::chkv1_Click() {
    Store(kV1Key, chkv1_);
}
void VersionBoxes::chkv2_Click() {
    Store(kV2Key, chkv2_);
}
void VersionBoxes::RestoreV1() {
    Restore(kV1Key, chkv1_);
}
void VersionBoxes::RestoreV2() {
    Restore(kV2Key, chkv2_);
}

void VersionBoxes::AddKeepBox(QCheckBox* box) {
    // A stored text that is no number leaves the box unchecked, as a run
    // that keeps nothing is the one the window has always made.
    try {
        box->setChecked(store_.ReadNumber(kKeepKey, QStringLiteral("0")) == 1);
    } catch (const std::exception&) {
        box->setChecked(false);
    }
    connect(box, &QCheckBox::toggled, this, [this, box] { Store(kKeepKey, box); });
}

void VersionBoxes::Store(const QString& key, QCheckBox* box) {
    // No trap here: a store that fails is said plainly, and the box keeps
    // its state for this run.
    try {
        store_.Write(key, box->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    } catch (const std::exception& e) {
        desktop_.ShowMessage(QString::fromStdString(e.what()), shell::AppTitle(),
                             shell::MessageIcon::Warning);
    }
}

void VersionBoxes::Restore(const QString& key, QCheckBox* box) {
    box->setChecked(store_.ReadNumber(key, QStringLiteral("1")) == 1);
}

}  // namespace batch

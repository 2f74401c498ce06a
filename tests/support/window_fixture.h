#pragma once

// The real main window as the program builds it, on a test's own program
// folder, settings file and scripted desktop: the one fixture of the window
// tests.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <filesystem>
#include <memory>
#include <ostream>
#include <system_error>
#include <vector>

#include "app/form1.h"
#include "shell/settings_store.h"
#include "support/scripted_desktop.h"

// Test failures show texts as text.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace testsupport {

template <typename DesktopType = ScriptedDesktop>
class WindowFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("program")));
    }
    void TearDown() override {
        form_.reset();
        // By bytes: Qt's own removal cannot see a name that is no UTF-8.
        std::error_code ignored;
        std::filesystem::remove_all(QFile::encodeName(dir_.path()).toStdString(), ignored);
    }

    // A program start: a new store on the same settings file, a new window,
    // Form_Load.
    app::Form1& Start() {
        form_.reset();
        store_ = std::make_unique<shell::SettingsStore>(iniPath_);
        form_ = std::make_unique<app::Form1>(app::Form1::Context{
            desktop_, *store_, programFolder_, QFile::encodeName(journalFolder_).toStdString()});
        form_->Form_Load();
        return *form_;
    }
    // A start, with the window shown at its usual size.
    app::Form1& StartShown() {
        Start();
        form_->resize(760, 640);
        form_->show();
        return *form_;
    }

    app::Form1& Form() { return *form_; }

    template <typename T>
    T* Child(const QString& name) const {
        T* child = form_->findChild<T*>(name);
        EXPECT_NE(child, nullptr) << name.toStdString();
        return child;
    }
    template <typename T>
    T* Child(const char* name) const {
        return Child<T>(QString::fromLatin1(name));
    }

    QString ProgramFile(const QString& name) const { return QDir(programFolder_).filePath(name); }

    // A stored value as a fresh reader of the file sees it.
    QString Stored(const QString& key) const {
        return shell::SettingsStore(iniPath_).Read(key, QStringLiteral("<missing>"));
    }
    void Store(const QString& key, const QString& value) {
        shell::SettingsStore(iniPath_).Write(key, value);
    }

    // A file under the test's folder, with its folders.
    QString MakeFile(const QString& relative, const QByteArray& bytes = "not really audio") {
        const QString path = dir_.filePath(relative);
        EXPECT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        file.write(bytes);
        return path;
    }
    // The questions the window asked, in order.
    std::vector<Shown> Questions() const {
        std::vector<Shown> out;
        for (const auto& s : desktop_.shown)
            if (s.kind == Shown::Kind::Question) out.push_back(s);
        return out;
    }
    QString MakeFolder(const QString& relative) {
        const QString path = dir_.filePath(relative);
        EXPECT_TRUE(QDir().mkpath(path));
        return path;
    }

    QTemporaryDir dir_;
    QString programFolder_ = dir_.filePath(QStringLiteral("program"));
    // The runs' journals and lock, kept away from the user's own.
    QString journalFolder_ = dir_.filePath(QStringLiteral("state"));
    QString iniPath_ = dir_.filePath(QStringLiteral("Quenlow/Quenlow.ini"));
    DesktopType desktop_;
    std::unique_ptr<shell::SettingsStore> store_;
    std::unique_ptr<app::Form1> form_;
};

}  // namespace testsupport

#pragma once

// A desktop that never opens a dialog: it records what the window asked for
// and answers from a script. An unscripted dialog gets the "cancel" answer,
// so a test can never hang on one.

#include <QString>
#include <QStringList>
#include <QUrl>
#include <deque>
#include <optional>
#include <vector>

#include "shell/desktop.h"

namespace testsupport {

// The open-file dialog's answer for these paths.
inline QList<QUrl> LocalFiles(const QStringList& paths) {
    QList<QUrl> urls;
    for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
    return urls;
}

struct Shown {
    enum class Kind { Message, Question, Prompt, Files, Folder };
    Kind kind;
    QString text;  // message, question or prompt text; dialog title for pickers
    QString title;
    shell::MessageIcon icon = shell::MessageIcon::None;
    bool yesIsDefault = false;  // a question's default button
};

class ScriptedDesktop : public shell::Desktop {
  public:
    // Script.
    std::deque<bool> yesNoAnswers;
    std::deque<std::optional<QString>> promptAnswers;
    std::deque<QList<QUrl>> fileAnswers;
    std::deque<QString> folderAnswers;
    int draw = 1;  // anything but 7: no home-page visit

    // Record.
    std::vector<Shown> shown;
    std::vector<QUrl> opened;

    std::vector<Shown> Messages() const {
        std::vector<Shown> out;
        for (const Shown& s : shown)
            if (s.kind == Shown::Kind::Message) out.push_back(s);
        return out;
    }

    void ShowMessage(const QString& text, const QString& title, shell::MessageIcon icon) override {
        shown.push_back({Shown::Kind::Message, text, title, icon});
    }
    bool AskYesNo(const QString& text, const QString& title, bool yesIsDefault,
                  shell::MessageIcon icon) override {
        shown.push_back({Shown::Kind::Question, text, title, icon, yesIsDefault});
        return Next(yesNoAnswers, false);
    }
    std::optional<QString> PromptText(const QString& prompt, const QString& title,
                                      const QString&) override {
        shown.push_back({Shown::Kind::Prompt, prompt, title});
        if (promptAnswers.empty()) return std::nullopt;
        const bool accepted = promptAnswers.front().has_value();
        const QString text = promptAnswers.front().value_or(QString());
        promptAnswers.pop_front();
        if (!accepted) return std::nullopt;
        return text;
    }
    QList<QUrl> PickFiles(const QString& title, const QString&, const QString&) override {
        shown.push_back({Shown::Kind::Files, title, title});
        return Next(fileAnswers, QList<QUrl>());
    }
    QString PickFolder(const QString& title, const QString&) override {
        shown.push_back({Shown::Kind::Folder, title, title});
        return Next(folderAnswers, QString());
    }
    bool OpenExternally(const QUrl& url) override {
        opened.push_back(url);
        return true;
    }
    int DrawOneToHundred() override { return draw; }

  private:
    template <typename T>
    static T Next(std::deque<T>& answers, T cancel) {
        if (answers.empty()) return cancel;
        T answer = std::move(answers.front());
        answers.pop_front();
        return answer;
    }
};

}  // namespace testsupport

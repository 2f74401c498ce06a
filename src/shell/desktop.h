#pragma once

// Every modal interaction and every hand-over to the desktop goes through
// this interface, so the window can be driven by tests with a scripted fake.

#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

class QWidget;

namespace shell {

enum class MessageIcon { None, Information, Warning, Question };

class Desktop {
  public:
    virtual ~Desktop() = default;

    // A modal box with one OK button. Line breaks may be CR LF or CR.
    virtual void ShowMessage(const QString& text, const QString& title, MessageIcon icon) = 0;
    // A modal Yes/No question, with `icon` beside it; true for Yes.
    virtual bool AskYesNo(const QString& text, const QString& title, bool yesIsDefault,
                          MessageIcon icon) = 0;
    // A one-line text prompt; nothing when cancelled.
    virtual std::optional<QString> PromptText(const QString& prompt, const QString& title,
                                              const QString& initial) = 0;
    // An open-file dialog for several existing files; empty when cancelled.
    // Addresses, not texts: a name that is no UTF-8 keeps its bytes in them.
    virtual QList<QUrl> PickFiles(const QString& title, const QString& filter,
                                  const QString& startFolder) = 0;
    // A folder dialog opening on `startFolder`; empty when cancelled.
    virtual QString PickFolder(const QString& title, const QString& startFolder) = 0;
    // Opens a folder or a web address with the desktop's program; never waits.
    virtual bool OpenExternally(const QUrl& url) = 0;
    // A whole number from 1 to 100, uniformly drawn.
    virtual int DrawOneToHundred() = 0;
};

// The real desktop: Qt's dialogs, parented to `window`.
class QtDesktop : public Desktop {
  public:
    explicit QtDesktop(QWidget* window = nullptr) : window_(window) {}
    void SetWindow(QWidget* window) { window_ = window; }

    void ShowMessage(const QString& text, const QString& title, MessageIcon icon) override;
    bool AskYesNo(const QString& text, const QString& title, bool yesIsDefault,
                  MessageIcon icon) override;
    std::optional<QString> PromptText(const QString& prompt, const QString& title,
                                      const QString& initial) override;
    QList<QUrl> PickFiles(const QString& title, const QString& filter,
                          const QString& startFolder) override;
    QString PickFolder(const QString& title, const QString& startFolder) override;
    bool OpenExternally(const QUrl& url) override;
    int DrawOneToHundred() override;

  private:
    QWidget* window_;
};

// Text with CR LF or lone CR line breaks as a dialog shows it.
QString DisplayLines(QString text);

}  // namespace shell

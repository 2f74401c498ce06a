#pragma once

// The window's pointer: the custom image over the push buttons, the arrow
// over the background and the frames, and never over the hourglass, which
// marks the program as busy.

#include <QCursor>
#include <QObject>
#include <optional>

class QWidget;

namespace shell {

class PointerRules : public QObject {
  public:
    explicit PointerRules(QWidget* window);

    void SetCustomImage(std::optional<QCursor> image) { custom_ = std::move(image); }
    bool HasCustomImage() const { return custom_.has_value(); }

    // Rule 1 watches `button`; rule 2 watches `area`.
    void WatchButton(QWidget* button);
    void WatchBackground(QWidget* area);

    // The busy state is the window's hourglass.
    bool IsBusy() const;
    void SetBusy(bool busy);

    void OverButton();
    void OverBackground();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget* window_;
    std::optional<QCursor> custom_;
};

}  // namespace shell

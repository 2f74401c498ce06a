#pragma once

// A frame whose check box lies on its title line, the way the version boxes
// sit on the frames they govern. Ticking the box does not disable the frame.

#include <QGroupBox>

class QCheckBox;

namespace app {

class CheckFrame : public QGroupBox {
  public:
    CheckFrame(const QString& frameName, const QString& boxName, const QString& caption,
               QWidget* parent = nullptr);
    QCheckBox* Box() const { return box_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void PlaceBox();

    QCheckBox* box_;
};

}  // namespace app

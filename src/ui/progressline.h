#pragma once

#include <QWidget>

namespace zorta::ui {

// The thin install progress bar of the update banner and the release dialog. Its creators set
// value directly and repaint only when it changed.
class ProgressLine : public QWidget
{
public:
    using QWidget::QWidget;

    int value = 0; // 0..100 percent; negative: the size is not announced

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace zorta::ui

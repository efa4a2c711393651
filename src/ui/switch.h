#pragma once

#include <QAbstractButton>

class QVariantAnimation;

namespace zorta::ui {

// An on/off toggle whose knob slides over 140 ms; used as a checkable button.
class Switch : public QAbstractButton
{
    Q_OBJECT

public:
    explicit Switch(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    // The knob: 0 off to 1 on.
    qreal position() const { return m_position; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void checkStateSet() override;
    void nextCheckState() override;

private:
    void moveKnob();

    QVariantAnimation *m_animation;
    qreal m_position = 0;
};

} // namespace zorta::ui

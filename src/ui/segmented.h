#pragma once

#include <QStringList>
#include <QWidget>

namespace zorta::ui {

// A row of mutually exclusive choices, chosen with the mouse or the arrow keys.
class Segmented : public QWidget
{
    Q_OBJECT

public:
    explicit Segmented(const QStringList &items, QWidget *parent = nullptr);

    int current() const { return m_current; }
    // Selects without emitting changed; an index out of range or the current one changes nothing.
    void setCurrent(int index);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // Only on user input.
    void changed(int index);

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void select(int index);
    void updateDescription();

    QStringList m_items;
    int m_current = 0;
};

} // namespace zorta::ui

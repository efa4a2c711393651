#pragma once

#include <QList>
#include <QPair>
#include <QWidget>

namespace zorta::ui {

// The page navigation bar at the bottom of the main window: one (icon name, label) item per page.
class NavBar : public QWidget
{
    Q_OBJECT

public:
    explicit NavBar(const QList<QPair<QString, QString>> &items, QWidget *parent = nullptr);

    int current() const { return m_current; }
    // Selects without emitting changed.
    void setCurrent(int index);
    QSize sizeHint() const override;

    // The rectangle of item i for the current size and look.
    QRectF itemRect(int index) const;

Q_SIGNALS:
    // On every left press over an item, the current one included.
    void changed(int index);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QRectF barRect() const;
    int itemAt(const QPointF &point) const;

    QList<QPair<QString, QString>> m_items;
    int m_current = 0;
    int m_hovered = -1;
    bool m_liquid;
};

} // namespace zorta::ui

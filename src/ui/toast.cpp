#include "ui/toast.h"

#include "ui/fonts.h"
#include "ui/painting.h"
#include "ui/theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace zorta::ui {

namespace {

constexpr int kNoticeMs = 3000;
constexpr int kErrorMs = 5200;
constexpr int kMaxWidth = 360;
constexpr int kSideMargin = 24;
constexpr int kBottomGap = 84;

} // namespace

Toast::Toast(QWidget *parent)
    : QLabel(parent)
    , m_hideTimer(new QTimer(this))
{
    setAlignment(Qt::AlignCenter);
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
    setFont(uiFont(13, 500));
    setContentsMargins(16, 10, 16, 10);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_hideTimer->setSingleShot(true);
    connect(m_hideTimer, &QTimer::timeout, this, &QWidget::hide);
    hide();
}

void Toast::showMessage(const QString &text, bool isError)
{
    m_isError = isError;
    setText(text);
    setStyleSheet(u"color: %1; background: transparent;"_s.arg((isError ? DANGER : TEXT).name()));
    place();
    show();
    raise();
    m_hideTimer->start(isError ? kErrorMs : kNoticeMs);
}

void Toast::place()
{
    const QWidget *parent = parentWidget();
    if (!parent)
        return;
    const int w = std::min(parent->width() - 2 * kSideMargin, kMaxWidth);
    int h = heightForWidth(w);
    if (h < 0)
        h = sizeHint().height();
    setGeometry((parent->width() - w) / 2, parent->height() - h - kBottomGap, w, h);
}

void Toast::paintEvent(QPaintEvent *event)
{
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        if (isLiquidGlass()) {
            QPainterPath path;
            path.addRoundedRect(r, 16, 16);
            p.fillPath(path, withAlpha(WINDOW, 170));
            paintGlassPanel(&p, r, m_isError ? DANGER : QColor(), false, 16, 0);
        } else {
            p.setPen(QPen(m_isError ? withAlpha(DANGER, 130) : LINE2, 1));
            p.setBrush(withAlpha(RAISED, 245));
            p.drawRoundedRect(r, 12, 12);
        }
    }
    QLabel::paintEvent(event);
}

} // namespace zorta::ui

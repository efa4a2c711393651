// Draws a window with every custom widget and painting helper in the green and the black theme,
// each with and without Liquid Glass, side by side into one PNG, to look at by hand:
//   zorta-ui-gallery out.png

#include "ui/card.h"
#include "ui/fonts.h"
#include "ui/iconlabel.h"
#include "ui/navbar.h"
#include "ui/painting.h"
#include "ui/pinggraph.h"
#include "ui/segmented.h"
#include "ui/speedgraph.h"
#include "ui/switch.h"
#include "ui/theme.h"
#include "ui/toast.h"
#include "ui/uisettings.h"
#include "ui/windowbackground.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>
#include <QVBoxLayout>

#include <cmath>

using namespace zorta::ui;

namespace {

class Root : public QWidget
{
public:
    Root()
    {
        setObjectName(QStringLiteral("root"));
        setAttribute(Qt::WA_StyledBackground);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QWidget::paintEvent(event);
        if (!isLiquidGlass())
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawPixmap(rect(), paintWindowBackground(size()));
    }
};

// The painting helpers: signal bars, latency texts, badges and flag-or-globe plates.
class Helpers : public QWidget
{
public:
    Helpers() { setFixedHeight(138); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const int latencies[] = {100, 200, 400, 800, LatencyMeasuring, LatencyFailed};
        for (int i = 0; i < 6; ++i) {
            const qreal x = 8 + (i % 3) * 140;
            const qreal y = 20 + (i / 3) * 22;
            drawSignalBars(&p, QPointF(x, y), latencies[i]);
            p.setFont(uiFont(12, 500));
            p.setPen(latencyColor(latencies[i]));
            p.drawText(QPointF(x + 24, y - 1), latencyText(latencies[i]));
        }
        qreal x = 8;
        for (const char *badge : {"VLESS", "REALITY", "TUN"})
            x += drawBadge(&p, QPointF(x, 56), QString::fromLatin1(badge), GREEN) + 6;
        x += drawBadge(&p, QPointF(x, 56), QStringLiteral("истекла"), DANGER) + 6;
        drawBadge(&p, QPointF(x, 56), QStringLiteral("3 дня"), AMBER);
        const QString names[] = {QStringLiteral("\U0001F1F3\U0001F1F1 Amsterdam"),
                                 QStringLiteral("\U0001F1E9\U0001F1EA Frankfurt"),
                                 QStringLiteral("\U0001F1FF\U0001F1FF Nowhere"),
                                 QStringLiteral("Plain name")};
        for (int i = 0; i < 4; ++i) {
            drawFlagOrGlobe(&p, QRectF(8 + i * 60, 84, 32, 24), names[i], false,
                            devicePixelRatioF());
            drawFlagOrGlobe(&p, QRectF(8 + i * 60, 112, 32, 24).adjusted(0, 0, 0, -2), names[i],
                            true, devicePixelRatioF());
        }
    }
};

QWidget *row(std::initializer_list<QWidget *> widgets)
{
    auto *w = new QWidget;
    auto *layout = new QHBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    for (QWidget *child : widgets)
        layout->addWidget(child);
    layout->addStretch();
    return w;
}

QImage buildVariant(QApplication &app, const QString &theme, bool liquid)
{
    uiSettings()->setValue(QStringLiteral("appearance/theme"), theme);
    uiSettings()->setValue(QStringLiteral("appearance/liquid"), liquid);
    applyTheme(&app);
    resetThemeCaches();

    Root root;
    root.resize(470, 980);
    auto *layout = new QVBoxLayout(&root);
    layout->setContentsMargins(16, 16, 16, 0);
    layout->setSpacing(12);

    auto *title = new QLabel(
        QStringLiteral("%1%2").arg(theme, liquid ? QStringLiteral(", Liquid Glass") : QString()));
    title->setObjectName(QStringLiteral("title"));
    layout->addWidget(title);

    auto *card = new Card(&root);
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(16, 14, 16, 18);
    auto *section = new QLabel(QStringLiteral("ПОДКЛЮЧЕНИЕ"));
    section->setObjectName(QStringLiteral("section"));
    cardLayout->addWidget(section);
    auto *on = new Switch;
    on->setChecked(true);
    auto *disabled = new Switch;
    disabled->setEnabled(false);
    cardLayout->addWidget(
        row({on, new Switch, disabled, new QLabel(QStringLiteral("Уведомления"))}));
    auto *primary = new QPushButton(QStringLiteral("Подключить"));
    primary->setObjectName(QStringLiteral("primary"));
    auto *ghost = new QPushButton(QStringLiteral("Отмена"));
    ghost->setObjectName(QStringLiteral("ghost"));
    cardLayout->addWidget(row({primary, ghost, new QPushButton(QStringLiteral("Обычная"))}));
    auto *hint = new QLabel(QStringLiteral("Подсказка мелким текстом"));
    hint->setObjectName(QStringLiteral("hint"));
    cardLayout->addWidget(hint);
    layout->addWidget(card);

    auto *clickable = new Card(&root, true);
    auto *clickLayout = new QHBoxLayout(clickable);
    clickLayout->setContentsMargins(16, 12, 16, 16);
    clickLayout->addWidget(new IconLabel(QStringLiteral("servers"), 22, GREEN));
    clickLayout->addWidget(new QLabel(QStringLiteral("Нажимаемая карточка в фокусе")));
    clickLayout->addStretch();
    clickLayout->addWidget(new IconLabel(QStringLiteral("chevron"), 18, MUTED));
    layout->addWidget(clickable);

    layout->addWidget(
        new Segmented({QStringLiteral("Весь трафик"), QStringLiteral("Только браузер")}));
    auto *three = new Segmented({QStringLiteral("Авто"), QStringLiteral("sing-box"),
                                 QStringLiteral("Очень длинная подпись сегмента")});
    three->setCurrent(1);
    layout->addWidget(three);

    layout->addWidget(new Helpers);

    auto *speed = new SpeedGraph;
    for (int i = 0; i < 90; ++i) {
        const double t = i / 8.0;
        speed->addSample(qint64(300000 + 250000 * std::sin(t * 0.7)),
                         qint64(900000 + 700000 * std::sin(t) + 200000 * std::cos(t * 2.3)));
    }
    layout->addWidget(speed);
    layout->addWidget(new SpeedGraph);
    auto *ping = new PingGraph;
    const int pings[] = {80, 95,  120, 110, LatencyFailed, 140,         260, 180,
                         90, 350, 720, 130, 100,           LatencyNone, 115, 98};
    for (int v : pings)
        ping->addSample(v);
    layout->addWidget(ping);
    layout->addStretch();

    auto *nav = new NavBar({{QStringLiteral("power"), QStringLiteral("Главная")},
                            {QStringLiteral("servers"), QStringLiteral("Серверы")},
                            {QStringLiteral("apps"), QStringLiteral("Приложения")},
                            {QStringLiteral("settings"), QStringLiteral("Настройки")},
                            {QStringLiteral("logs"), QStringLiteral("Журнал")}});
    nav->setCurrent(1);
    layout->addWidget(nav);

    root.show();
    clickable->setFocus();
    auto *toast = new Toast(&root);
    toast->showMessage(QStringLiteral("Сервер добавлен"), false);
    auto *error = new Toast(&root);
    error->showMessage(QStringLiteral("Не удалось подключиться: сервер не ответил вовремя"), true);
    error->move(error->x(), error->y() - toast->height() - 10);
    QApplication::processEvents();
    return root.grab().toImage();
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 2) {
        QTextStream(stderr) << "usage: zorta-ui-gallery OUT.png\n";
        return 2;
    }
    QTemporaryDir dataDir;
    qputenv("ZORTA_DATA_DIR", dataDir.path().toUtf8());
    loadAppFont();
    app.setFont(uiFont(13, 400));

    QList<QImage> variants;
    for (const QString &theme : {QStringLiteral("green"), QStringLiteral("black")})
        for (bool liquid : {false, true})
            variants << buildVariant(app, theme, liquid);
    QImage sheet(variants[0].width() * 4, variants[0].height(), QImage::Format_ARGB32);
    sheet.fill(Qt::black);
    QPainter p(&sheet);
    for (int i = 0; i < variants.size(); ++i)
        p.drawImage(i * variants[0].width(), 0, variants[i]);
    p.end();
    return sheet.save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}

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

using namespace Qt::StringLiterals;

using namespace zorta::ui;

namespace {

class Root : public QWidget
{
public:
    Root()
    {
        setObjectName(u"root"_s);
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
        x += drawBadge(&p, QPointF(x, 56), u"истекла"_s, DANGER) + 6;
        drawBadge(&p, QPointF(x, 56), u"3 дня"_s, AMBER);
        const QString names[] = {u"\U0001F1F3\U0001F1F1 Amsterdam"_s,
                                 u"\U0001F1E9\U0001F1EA Frankfurt"_s,
                                 u"\U0001F1FF\U0001F1FF Nowhere"_s, u"Plain name"_s};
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
    uiSettings()->setValue(u"appearance/theme"_s, theme);
    uiSettings()->setValue(u"appearance/liquid"_s, liquid);
    applyTheme(&app);
    resetThemeCaches();

    Root root;
    root.resize(470, 980);
    auto *layout = new QVBoxLayout(&root);
    layout->setContentsMargins(16, 16, 16, 0);
    layout->setSpacing(12);

    auto *title = new QLabel(u"%1%2"_s.arg(theme, liquid ? u", Liquid Glass"_s : QString()));
    title->setObjectName(u"title"_s);
    layout->addWidget(title);

    auto *card = new Card(&root);
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(16, 14, 16, 18);
    auto *section = new QLabel(u"ПОДКЛЮЧЕНИЕ"_s);
    section->setObjectName(u"section"_s);
    cardLayout->addWidget(section);
    auto *on = new Switch;
    on->setChecked(true);
    auto *disabled = new Switch;
    disabled->setEnabled(false);
    cardLayout->addWidget(row({on, new Switch, disabled, new QLabel(u"Уведомления"_s)}));
    auto *primary = new QPushButton(u"Подключить"_s);
    primary->setObjectName(u"primary"_s);
    auto *ghost = new QPushButton(u"Отмена"_s);
    ghost->setObjectName(u"ghost"_s);
    cardLayout->addWidget(row({primary, ghost, new QPushButton(u"Обычная"_s)}));
    auto *hint = new QLabel(u"Подсказка мелким текстом"_s);
    hint->setObjectName(u"hint"_s);
    cardLayout->addWidget(hint);
    layout->addWidget(card);

    auto *clickable = new Card(&root, true);
    auto *clickLayout = new QHBoxLayout(clickable);
    clickLayout->setContentsMargins(16, 12, 16, 16);
    clickLayout->addWidget(new IconLabel(u"servers"_s, 22, GREEN));
    clickLayout->addWidget(new QLabel(u"Нажимаемая карточка в фокусе"_s));
    clickLayout->addStretch();
    clickLayout->addWidget(new IconLabel(u"chevron"_s, 18, MUTED));
    layout->addWidget(clickable);

    layout->addWidget(new Segmented({u"Весь трафик"_s, u"Только браузер"_s}));
    auto *three = new Segmented({u"Авто"_s, u"sing-box"_s, u"Очень длинная подпись сегмента"_s});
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

    auto *nav = new NavBar({{u"power"_s, u"Главная"_s},
                            {u"servers"_s, u"Серверы"_s},
                            {u"apps"_s, u"Приложения"_s},
                            {u"settings"_s, u"Настройки"_s},
                            {u"logs"_s, u"Журнал"_s}});
    nav->setCurrent(1);
    layout->addWidget(nav);

    root.show();
    clickable->setFocus();
    auto *toast = new Toast(&root);
    toast->showMessage(u"Сервер добавлен"_s, false);
    auto *error = new Toast(&root);
    error->showMessage(u"Не удалось подключиться: сервер не ответил вовремя"_s, true);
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
    for (const QString &theme : {u"green"_s, u"black"_s})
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

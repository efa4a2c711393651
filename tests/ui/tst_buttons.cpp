// Switch, Segmented, NavBar and Card: emit rules, keyboard and mouse, knob movement, painting.

#include "ui/card.h"
#include "ui/navbar.h"
#include "ui/segmented.h"
#include "ui/switch.h"
#include "ui/theme.h"

#include <QSignalSpy>
#include <QTest>

using namespace zorta::ui;

namespace {

QList<QPair<QString, QString>> pages()
{
    return {{"power", QString::fromUtf8("Главная")},
            {"servers", QString::fromUtf8("Серверы")},
            {"settings", QString::fromUtf8("Настройки")}};
}

QColor pixelAt(QWidget &w, int x, int y)
{
    return w.grab().toImage().pixelColor(x, y);
}

} // namespace

class TestButtons : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { selectPalette(0, false); }

    void segmentedConstruction()
    {
        Segmented s({"Авто", "sing-box", "Xray"});
        QCOMPARE(s.current(), 0);
        QCOMPARE(s.toolTip(), QString::fromUtf8("Авто · sing-box · Xray"));
        QCOMPARE(s.accessibleName(), QString::fromUtf8("Авто, sing-box, Xray"));
        QCOMPARE(s.accessibleDescription(),
                 QString::fromUtf8("Выбрано: Авто. Стрелки влево и вправо меняют выбор"));
        QCOMPARE(s.height(), 40);
        QCOMPARE(s.minimumSizeHint(), QSize(168, 40));
        QCOMPARE(Segmented({"a"}).minimumSizeHint(), QSize(120, 40));
        QCOMPARE(s.focusPolicy(), Qt::StrongFocus);
    }

    void segmentedSetCurrentNeverEmits_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("expected");
        QTest::addRow("the current one") << 0 << 0;
        QTest::addRow("negative") << -1 << 0;
        QTest::addRow("past the end") << 3 << 0;
        QTest::addRow("valid") << 2 << 2;
    }

    void segmentedSetCurrentNeverEmits()
    {
        QFETCH(int, index);
        QFETCH(int, expected);
        Segmented s({"a", "b", "c"});
        QSignalSpy spy(&s, &Segmented::changed);
        s.setCurrent(index);
        QCOMPARE(s.current(), expected);
        QCOMPARE(spy.count(), 0);
        QVERIFY(s.accessibleDescription().startsWith(QString::fromUtf8("Выбрано: ") +
                                                     QChar('a' + expected)));
    }

    void segmentedKeys_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("expected"); // -1: nothing emitted
        QTest::addRow("left on the first") << 0 << int(Qt::Key_Left) << -1;
        QTest::addRow("up on the first") << 0 << int(Qt::Key_Up) << -1;
        QTest::addRow("right on the last") << 2 << int(Qt::Key_Right) << -1;
        QTest::addRow("down on the last") << 2 << int(Qt::Key_Down) << -1;
        QTest::addRow("right") << 0 << int(Qt::Key_Right) << 1;
        QTest::addRow("down") << 1 << int(Qt::Key_Down) << 2;
        QTest::addRow("left") << 2 << int(Qt::Key_Left) << 1;
        QTest::addRow("other key") << 1 << int(Qt::Key_A) << -1;
    }

    void segmentedKeys()
    {
        QFETCH(int, start);
        QFETCH(int, key);
        QFETCH(int, expected);
        Segmented s({"a", "b", "c"});
        s.setCurrent(start);
        QSignalSpy spy(&s, &Segmented::changed);
        QTest::keyClick(&s, Qt::Key(key));
        if (expected < 0) {
            QCOMPARE(spy.count(), 0);
            QCOMPARE(s.current(), start);
        } else {
            QCOMPARE(spy.count(), 1);
            QCOMPARE(spy.at(0).at(0).toInt(), expected);
            QCOMPARE(s.current(), expected);
        }
    }

    void segmentedMouse()
    {
        Segmented s({"a", "b", "c"});
        s.resize(300, 40);
        QSignalSpy spy(&s, &Segmented::changed);
        QTest::mouseClick(&s, Qt::RightButton, {}, QPoint(250, 20));
        QCOMPARE(spy.count(), 0);
        QTest::mouseClick(&s, Qt::LeftButton, {}, QPoint(250, 20));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), 2);
        QTest::mouseClick(&s, Qt::LeftButton, {}, QPoint(299, 20)); // already current
        QCOMPARE(spy.count(), 1);
        QTest::mouseClick(&s, Qt::LeftButton, {}, QPoint(99, 20));
        QCOMPARE(spy.last().at(0).toInt(), 0);
    }

    void segmentedWithoutItems()
    {
        Segmented s({});
        s.resize(200, 40);
        QSignalSpy spy(&s, &Segmented::changed);
        QTest::mouseClick(&s, Qt::LeftButton, {}, QPoint(50, 20));
        QTest::keyClick(&s, Qt::Key_Right);
        QCOMPARE(spy.count(), 0);
        // Only the background: the middle is the surface colour.
        QCOMPARE(pixelAt(s, 100, 20).rgb(), SURFACE.rgb());
    }

    void segmentedPaintsSelection()
    {
        Segmented s({"a", "b"});
        s.resize(200, 40);
        s.setCurrent(1);
        const QColor selected = pixelAt(s, 110, 6);
        const QColor other = pixelAt(s, 10, 6);
        QVERIFY2(selected.green() > other.green() + 10, qPrintable(selected.name()));
    }

    void navBarEmitsOnEveryPress()
    {
        NavBar bar(pages());
        bar.resize(396, 62);
        QCOMPARE(bar.height(), 62);
        QSignalSpy spy(&bar, &NavBar::changed);
        bar.setCurrent(2);
        QCOMPARE(bar.current(), 2);
        QCOMPARE(spy.count(), 0);
        bar.setCurrent(7);
        QCOMPARE(bar.current(), 2);
        const QPoint second = bar.itemRect(1).center().toPoint();
        QTest::mouseClick(&bar, Qt::LeftButton, {}, second);
        QTest::mouseClick(&bar, Qt::LeftButton, {}, second);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(1).at(0).toInt(), 1);
        QCOMPARE(bar.current(), 1);
        QTest::mouseClick(&bar, Qt::RightButton, {}, bar.itemRect(0).center().toPoint());
        QCOMPARE(spy.count(), 2);
    }

    // With Liquid Glass the bar floats narrower than the widget; a press beside it is no item.
    void navBarGlassGeometry()
    {
        selectPalette(0, true);
        NavBar bar(pages());
        QCOMPARE(bar.height(), 80);
        bar.resize(600, 80);
        QCOMPARE(bar.itemRect(0), QRectF(132, 9, 112, 60));
        QSignalSpy spy(&bar, &NavBar::changed);
        QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(60, 40));
        QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(300, 75));
        QCOMPARE(spy.count(), 0);
        QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(460, 40));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), 2);
    }

    void navBarIndicatorUnderCurrent()
    {
        NavBar bar(pages());
        bar.resize(396, 62);
        bar.setCurrent(1);
        const int centre = int(bar.itemRect(1).center().x());
        QCOMPARE(pixelAt(bar, centre, 1).rgb(), GREEN.rgb());
        QVERIFY(pixelAt(bar, int(bar.itemRect(0).center().x()), 1).rgb() != GREEN.rgb());
    }

    void cardKeys_data()
    {
        QTest::addColumn<bool>("clickable");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("emitted");
        QTest::addRow("space, clickable") << true << int(Qt::Key_Space) << 1;
        QTest::addRow("return, clickable") << true << int(Qt::Key_Return) << 1;
        QTest::addRow("enter, clickable") << true << int(Qt::Key_Enter) << 1;
        QTest::addRow("other key, clickable") << true << int(Qt::Key_A) << 0;
        QTest::addRow("space, not clickable") << false << int(Qt::Key_Space) << 0;
        QTest::addRow("return, not clickable") << false << int(Qt::Key_Return) << 0;
    }

    void cardKeys()
    {
        QFETCH(bool, clickable);
        QFETCH(int, key);
        QFETCH(int, emitted);
        Card card(nullptr, clickable);
        QSignalSpy spy(&card, &Card::clicked);
        QTest::keyClick(&card, Qt::Key(key));
        QCOMPARE(spy.count(), emitted);
    }

    void cardMouse()
    {
        Card card(nullptr, true);
        card.resize(200, 80);
        QCOMPARE(card.objectName(), QString("card"));
        QCOMPARE(card.property("clickable").toBool(), true);
        QCOMPARE(card.focusPolicy(), Qt::TabFocus);
        QSignalSpy spy(&card, &Card::clicked);
        QTest::mouseClick(&card, Qt::LeftButton, {}, QPoint(100, 40));
        QCOMPARE(spy.count(), 1);
        QTest::mouseRelease(&card, Qt::LeftButton, {}, QPoint(250, 40));
        QTest::mouseClick(&card, Qt::RightButton, {}, QPoint(100, 40));
        QCOMPARE(spy.count(), 1);

        Card plain;
        QVERIFY(!plain.property("clickable").isValid());
        QSignalSpy plainSpy(&plain, &Card::clicked);
        QTest::mouseClick(&plain, Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(plainSpy.count(), 0);
    }

    void switchJumpsWhileHidden()
    {
        Switch sw;
        QCOMPARE(sw.size(), QSize(44, 26));
        QVERIFY(sw.isCheckable());
        sw.setChecked(true);
        QCOMPARE(sw.position(), 1.0);
        sw.setChecked(false);
        QCOMPARE(sw.position(), 0.0);
    }

    void switchAnimatesWhenVisible()
    {
        Switch sw;
        sw.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sw));
        QSignalSpy toggled(&sw, &Switch::toggled);
        QTest::mouseClick(&sw, Qt::LeftButton, {}, QPoint(22, 13));
        QVERIFY(sw.isChecked());
        QCOMPARE(toggled.count(), 1);
        QVERIFY(sw.position() < 1.0);
        QTRY_COMPARE(sw.position(), 1.0);
        // The knob sits on the right in the accent colour.
        QCOMPARE(pixelAt(sw, 31, 13).rgb(), GREEN.rgb());
        sw.setChecked(false);
        QTRY_COMPARE(sw.position(), 0.0);
        QCOMPARE(pixelAt(sw, 13, 13).rgb(), MUTED.rgb());
    }
};

QTEST_MAIN(TestButtons)
#include "tst_buttons.moc"

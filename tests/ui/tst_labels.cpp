// IconLabel, Toast, SpeedGraph and PingGraph.

#include "ui/iconlabel.h"
#include "ui/painting.h"
#include "ui/pinggraph.h"
#include "ui/speedgraph.h"
#include "ui/theme.h"
#include "ui/toast.h"

#include <QTest>
#include <QTimer>

using namespace zorta::ui;

namespace {

// The topmost row of column x whose pixel is not the background at (x, 0).
int topOfInk(const QImage &image, int x, int fromY, int toY)
{
    const QRgb background = image.pixel(x, fromY);
    for (int y = fromY; y <= toY; ++y)
        if (image.pixel(x, y) != background)
            return y;
    return -1;
}

} // namespace

class TestLabels : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { selectPalette(0, false); }

    void iconLabel()
    {
        IconLabel label("plus", 20, GREEN);
        QCOMPARE(label.size(), QSize(20, 20));
        QCOMPARE(label.pixmap().size(), QSize(20, 20));
        const QImage before = label.pixmap().toImage();
        label.setIcon("plus", DANGER);
        QVERIFY(label.pixmap().toImage() != before);
        QCOMPARE(label.pixmap().toImage().pixelColor(10, 10).rgb(), DANGER.rgb());
    }

    void toastGeometry_data()
    {
        QTest::addColumn<int>("parentWidth");
        QTest::addColumn<int>("width");
        QTest::addRow("narrow parent") << 400 << 352;
        QTest::addRow("exactly 408") << 408 << 360;
        QTest::addRow("wide parent") << 960 << 360;
    }

    void toastGeometry()
    {
        QFETCH(int, parentWidth);
        QFETCH(int, width);
        QWidget parent;
        parent.resize(parentWidth, 600);
        Toast toast(&parent);
        QVERIFY(toast.isHidden());
        QVERIFY(toast.testAttribute(Qt::WA_TransparentForMouseEvents));
        toast.showMessage(QString::fromUtf8("Сервер добавлен"), false);
        QCOMPARE(toast.width(), width);
        QCOMPARE(toast.x(), (parentWidth - width) / 2);
        QCOMPARE(toast.y() + toast.height(), 600 - 84);
        QCOMPARE(toast.height(), toast.heightForWidth(width));
        QVERIFY(!toast.isHidden());
    }

    void toastTimers()
    {
        QWidget parent;
        parent.resize(500, 500);
        Toast toast(&parent);
        toast.showMessage("first", false);
        QCOMPARE(toast.hideTimer()->interval(), 3000);
        QVERIFY(toast.hideTimer()->isSingleShot() && toast.hideTimer()->isActive());
        QVERIFY(toast.styleSheet().contains(TEXT.name()));
        toast.showMessage(QString::fromUtf8("Не удалось подключиться"), true);
        QCOMPARE(toast.text(), QString::fromUtf8("Не удалось подключиться"));
        QVERIFY(toast.isError());
        QCOMPARE(toast.hideTimer()->interval(), 5200);
        QCOMPARE(toast.styleSheet(),
                 QString("color: %1; background: transparent;").arg(DANGER.name()));
        // The timer hides it.
        toast.hideTimer()->start(1);
        QTRY_VERIFY(toast.isHidden());
    }

    void speedGraphKeepsTwoMinutes()
    {
        SpeedGraph graph;
        QVERIFY(graph.testAttribute(Qt::WA_TransparentForMouseEvents));
        for (int i = 0; i < 121; ++i)
            graph.addSample(i, 1000 + i);
        QCOMPARE(graph.upload().size(), 120);
        QCOMPARE(graph.download().size(), 120);
        QCOMPARE(graph.upload().first(), 1);
        QCOMPARE(graph.download().first(), 1001);
        QCOMPARE(graph.download().last(), 1120);
        graph.clear();
        QVERIFY(graph.upload().isEmpty() && graph.download().isEmpty());
    }

    void speedScale_data()
    {
        QTest::addColumn<qint64>("peak");
        QTest::addColumn<qint64>("scale");
        QTest::addColumn<QString>("label");
        QTest::addRow("zero") << qint64(0) << qint64(100000) << QString::fromUtf8("98 КБ/с");
        QTest::addRow("at the minimum")
            << qint64(65536) << qint64(100000) << QString::fromUtf8("98 КБ/с");
        QTest::addRow("just past 100k")
            << qint64(100001) << qint64(200000) << QString::fromUtf8("195 КБ/с");
        QTest::addRow("1 MiB/s") << qint64(1048576) << qint64(2000000)
                                 << QString::fromUtf8("1.9 МБ/с");
        QTest::addRow("3 MB") << qint64(3000000) << qint64(5000000)
                              << QString::fromUtf8("4.8 МБ/с");
        QTest::addRow("12 MiB/s") << qint64(12582912) << qint64(20000000)
                                  << QString::fromUtf8("19 МБ/с");
        QTest::addRow("exactly 5e7")
            << qint64(50000000) << qint64(50000000) << QString::fromUtf8("48 МБ/с");
        QTest::addRow("6e8") << qint64(600000000) << qint64(1000000000)
                             << QString::fromUtf8("954 МБ/с");
        QTest::addRow("3e9") << qint64(3000000000) << qint64(5000000000)
                             << QString::fromUtf8("4.7 ГБ/с");
    }

    void speedScale()
    {
        QFETCH(qint64, peak);
        QFETCH(qint64, scale);
        QFETCH(QString, label);
        QCOMPARE(SpeedGraph::scaleFor(peak), scale);
        QCOMPARE(SpeedGraph::scaleLabel(scale), label);
        QCOMPARE(SpeedGraph::scaleLabel(500), QString::fromUtf8("500 Б/с"));
    }

    // One sample shows only the hint; with two the newest point sits on the right edge.
    void speedGraphCurves()
    {
        SpeedGraph graph;
        graph.resize(240, 96);
        graph.addSample(0, 1000000);
        const QImage one = graph.grab().toImage();
        graph.addSample(0, 1000000);
        const QImage two = graph.grab().toImage();
        // The newest download point: scale 1e6 puts it on the plot's top line, y = 6 + 2.
        const auto isAccent = [](const QColor &c) { return c.green() > c.red() + 60; };
        QVERIFY2(isAccent(two.pixelColor(238, 8)), qPrintable(two.pixelColor(238, 8).name()));
        QVERIFY(!isAccent(one.pixelColor(238, 8)));
        // The scale label box on the left only with curves.
        QVERIFY(one.pixelColor(3, 8) != two.pixelColor(3, 8));
    }

    void pingGraphKeepsRecentSamples()
    {
        PingGraph graph;
        QVERIFY(graph.testAttribute(Qt::WA_TransparentForMouseEvents));
        for (int i = 0; i < 49; ++i)
            graph.addSample(i);
        QCOMPARE(graph.samples().size(), 48);
        QCOMPARE(graph.samples().first(), 1);
        graph.clear();
        QVERIFY(graph.samples().isEmpty());
    }

    // Bars stand on the baseline: a failed sample is a 4 px stub, a measured one scales to the
    // largest sample once that is above 120 ms.
    void pingGraphBars()
    {
        PingGraph graph;
        graph.resize(480, 34); // slots of 10 px, bars of 7 px
        graph.addSample(-3);
        graph.addSample(60);
        graph.addSample(240);
        const QImage image = graph.grab().toImage();
        const int h = 34;
        // Slots 45, 46, 47; a bar's middle is at slot x + 5.
        const int stubTop = topOfInk(image, 455, 0, h - 2);
        QCOMPARE(stubTop, h - 1 - 4);
        QVERIFY(image.pixelColor(455, h - 3).red() > 200);
        const int smallTop = topOfInk(image, 465, 0, h - 2);
        const int largeTop = topOfInk(image, 475, 0, h - 2);
        QCOMPARE(largeTop, h - 1 - (h - 5)); // the largest fills the height
        QVERIFY(qAbs((h - 1 - smallTop) - (h - 5) / 4) <= 1);
        // Only the newest bar is opaque.
        QCOMPARE(image.pixelColor(475, h - 4).rgb(), latencyColor(240).rgb());
    }
};

QTEST_MAIN(TestLabels)
#include "tst_labels.moc"

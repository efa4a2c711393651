#pragma once

#include <QList>
#include <QWidget>

namespace zorta::ui {

// The last two minutes of upload and download speed: a filled download curve, an upload line and
// a scale label. Mouse events pass through.
class SpeedGraph : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMaxSamples = 120;

    explicit SpeedGraph(QWidget *parent = nullptr);

    // Bytes per second; the oldest sample of both lists goes beyond 120.
    void addSample(qint64 up, qint64 down);
    void clear();

    const QList<qint64> &upload() const { return m_upload; }
    const QList<qint64> &download() const { return m_download; }

    // The top of the plot for a peak value: 1, 2 or 5 times a power of ten, at least 100,000.
    static qint64 scaleFor(qint64 peak);
    // The scale as a speed text ("1.9 МБ/с", "19 МБ/с", "98 КБ/с").
    static QString scaleLabel(qint64 scale);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<qint64> m_upload;
    QList<qint64> m_download;
};

} // namespace zorta::ui

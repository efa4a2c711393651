#pragma once

#include <QList>
#include <QWidget>

namespace zorta::ui {

// The recent latency measurements of the selected server as bars; a failed or missing one is a
// short red stub. Mouse events pass through.
class PingGraph : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMaxSamples = 48;

    explicit PingGraph(QWidget *parent = nullptr);

    void addSample(int ms);
    void clear();
    const QList<int> &samples() const { return m_samples; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<int> m_samples;
};

} // namespace zorta::ui

#pragma once

// Page 0 of the main window: the connect button with the state in words, the selected server,
// the switch between all traffic and browser only, the prompt to enable the service, the entry
// to per-application routing, live traffic and latency, and the subscription card with the
// provider's announcement. The page keeps no copies of records: every refresh reads the
// controller, and every action goes to a controller operation or leaves through a signal.

#include <QWidget>

class QBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace zorta {
class AppController;
}

namespace zorta::ui {

class Card;
class ConnectButton;
class PingGraph;
class Segmented;
class SpeedGraph;
class UpdateBanner;

// How long ago a subscription was updated, as its card says it ("только что", "5 мин назад",
// "3 ч назад", then the date and time).
QString subscriptionAge(qint64 updatedAt, qint64 nowMs);

class HomePage : public QWidget
{
    Q_OBJECT

public:
    explicit HomePage(AppController *controller, QWidget *parent = nullptr);

    // Brings the whole page up to date from the controller.
    void refresh();
    // The once-a-second subtitle while connecting or connected.
    void tick();
    void setActiveLatency(int ms);
    void setTraffic(qint64 up, qint64 down, qint64 totalUp, qint64 totalDown);
    // Chooses one or two columns from the page's size; rearranges only when that choice changes.
    void updateLayout();
    // The subscription card and the announcement, in the banner or in the card.
    void refreshSubscriptionCard();
    // Hides the announcement now shown in the banner, for good (until its text changes).
    void dismissAnnouncement();

    AppController *controller = nullptr;
    QVBoxLayout *contentLayout = nullptr;
    QBoxLayout *bodyLayout = nullptr;
    QWidget *leftColumn = nullptr;
    QWidget *rightColumn = nullptr;
    QVBoxLayout *leftLayout = nullptr;
    QVBoxLayout *rightLayout = nullptr;
    QBoxLayout *cardsBox = nullptr;
    QWidget *latencyRow = nullptr;
    bool wideLayout = false;
    // 0 narrow, 1 wide, 2 very wide, 3 no servers; -1 until the first layout.
    int layoutMode = -1;
    UpdateBanner *updateBanner = nullptr;
    QWidget *announceBanner = nullptr;
    QLabel *announceBannerText = nullptr;
    QString announceId;
    ConnectButton *connectButton = nullptr;
    QLabel *statusTitle = nullptr;
    QLabel *statusSubtitle = nullptr;
    Card *serverCard = nullptr;
    QLabel *serverFlag = nullptr;
    QLabel *serverName = nullptr;
    QLabel *serverSummary = nullptr;
    QLabel *serverLatency = nullptr;
    Card *emptyCard = nullptr;
    QPushButton *pasteButton = nullptr;
    QPushButton *manualButton = nullptr;
    Segmented *modeSwitch = nullptr;
    QPushButton *serviceButton = nullptr;
    Card *appsCard = nullptr;
    QLabel *appsSummary = nullptr;
    QLabel *downSpeed = nullptr;
    QLabel *upSpeed = nullptr;
    QLabel *totalLabel = nullptr;
    SpeedGraph *speedGraph = nullptr;
    PingGraph *pingGraph = nullptr;
    QLabel *downloadedTile = nullptr;
    QLabel *uploadedTile = nullptr;
    QLabel *peakTile = nullptr;
    QLabel *pingTile = nullptr;
    qint64 peakSpeed = 0;
    Card *subscriptionCard = nullptr;
    QLabel *subscriptionTitle = nullptr;
    QLabel *quotaLabel = nullptr;
    QLabel *expiryLabel = nullptr;
    QLabel *infoLabel = nullptr;
    QLabel *announceLabel = nullptr;
    QProgressBar *quotaBar = nullptr;
    QPushButton *cabinetButton = nullptr;
    QPushButton *supportButton = nullptr;
    QPushButton *refreshButton = nullptr;
    QTimer *tickTimer = nullptr;

Q_SIGNALS:
    void openServers();
    void openApps();
    void addRequested();
    void manualAddRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildLeftColumn();
    void buildRightColumn();
    void buildAnnounceBanner();
    void buildSubscriptionCard();
    void refreshServerCard();
    void refreshServiceButton();
    void placeAppsCard(bool inLeftColumn);
};

} // namespace zorta::ui

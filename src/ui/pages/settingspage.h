#pragma once

// Page 2 of the main window: one scrollable column of section cards. Settings that change how
// connections work go to the controller one key at a time; the look of the window and the tray
// goes to "ui.ini". The page keeps no copy of the settings and reloads every control whenever the
// controller reports a change.

#include "ui/updateui.h"

#include <QList>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

class QComboBox;
class QJsonValue;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QVBoxLayout;

namespace zorta {
class AppController;
}

namespace zorta::ui {

class Switch;

// The last position of the settings page's scroll bar, kept for the whole run so that a rebuilt
// window opens the page where the user left it.
extern int savedScroll;

class SettingsPage : public QWidget
{
    Q_OBJECT

public:
    // A combo box's items: the text shown and the value written.
    using ComboItems = QList<std::pair<QString, QVariant>>;
    struct SpinRange
    {
        int minimum = 0;
        int maximum = 0;
        int step = 1;
    };

    explicit SettingsPage(AppController *controller, QWidget *parent = nullptr);

    AppController *controller = nullptr;
    // Set only while the controls are filled from the settings: no writer acts then.
    bool loading = false;
    QComboBox *coreCombo = nullptr;
    QComboBox *stackCombo = nullptr;
    QSpinBox *mtuSpin = nullptr;
    QComboBox *routingCombo = nullptr;
    QLabel *configNote = nullptr;
    QWidget *advancedBox = nullptr;
    QLabel *advancedHint = nullptr;
    QSpinBox *portSpin = nullptr;
    QLineEdit *userEdit = nullptr;
    QLineEdit *passEdit = nullptr;
    QLabel *passNote = nullptr;
    Switch *lanSwitch = nullptr;
    Switch *ipv6Switch = nullptr;
    QLabel *serviceText = nullptr;
    QPushButton *serviceButton = nullptr;
    QLabel *appsSummary = nullptr;
    Switch *hwidSwitch = nullptr;
    QLineEdit *userAgentEdit = nullptr;
    QComboBox *subUpdateCombo = nullptr;
    QLineEdit *dnsRemoteEdit = nullptr;
    QLineEdit *dnsDirectEdit = nullptr;
    QPlainTextEdit *rulesDirectEdit = nullptr;
    QPlainTextEdit *rulesProxyEdit = nullptr;
    QPlainTextEdit *rulesBlockEdit = nullptr;
    Switch *autoStartSwitch = nullptr;
    Switch *startMinimizedSwitch = nullptr;
    Switch *autoConnectSwitch = nullptr;
    QComboBox *logLevelCombo = nullptr;
    QLabel *coresLabel = nullptr;
    QLabel *updateStatus = nullptr;
    QLabel *lastCheckLabel = nullptr;
    QPushButton *checkButton = nullptr;
    QPushButton *installButton = nullptr;
    QPushButton *notesButton = nullptr;

    // What the service row and the updates block show for the given state; the refreshers read
    // it from the controller, tests hand it over directly.
    void showService(int busy, bool available, bool installed, const QString &version);
    void showUpdates(const std::optional<ReleaseInfo> &release, const InstallSnapshot &installer);

Q_SIGNALS:
    // The user wants the apps page.
    void openApps();
    // The theme or the Liquid Glass look was changed in "ui.ini".
    void appearanceChanged();

private:
    void loadSettings();
    void refreshService();
    void refreshUpdates();
    void updateConfigNote();
    void setTheme();
    void regenerateProxyCredentials();
    QString passwordNote() const;

    // Builders of the page's parts, in the order they appear.
    void buildApplication();
    void buildAppearance();
    void buildService();
    void buildConnection();
    void buildAdvancedToggle();
    void buildAdvanced();
    void buildAbout();
    QVBoxLayout *makeSection(const QString &title);
    QWidget *buildCredentials();
    QPlainTextEdit *makeRulesEdit(const QString &key);
    void onServiceClicked();
    void writeKey(const QString &key, const QJsonValue &value);
    // Binds a settings control to its key: loadSettings shows the key's stored value in it with
    // show. Every control of a key is bound once, when it is built.
    using ShowValue = std::function<void(const QVariant &)>;
    void bind(QWidget *control, const QString &key, ShowValue show);
    // A line editor writes its trimmed text; the reload leaves it alone while it has the focus
    // when keepWhileFocused is set.
    void bindLine(QLineEdit *edit, const QString &key, bool keepWhileFocused);
    // A row of rows with its control, which writes key whenever the user changes it: a hint row
    // for a switch, a combo box or a spin box, a stacked row for a line editor. A combo box whose
    // items are too long to stand beside its title goes under it instead (stacked).
    enum class ComboPlace { Beside, Below };
    Switch *addSwitchRow(QVBoxLayout *rows, const QString &label, const QString &hint,
                         const QString &key);
    QComboBox *addComboRow(QVBoxLayout *rows, const QString &label, const QString &hint,
                           const ComboItems &items, const QString &key,
                           ComboPlace place = ComboPlace::Beside);
    QSpinBox *addSpinRow(QVBoxLayout *rows, const QString &label, const QString &hint,
                         const SpinRange &range, const QString &key);
    QLineEdit *addLineRow(QVBoxLayout *rows, const QString &label, const QString &hint,
                          const QString &key);

    QList<std::pair<QString, ShowValue>> m_bound; // in the order the controls were built
    QWidget *m_content = nullptr;
    QVBoxLayout *m_column = nullptr;  // the content column
    QVBoxLayout *m_current = nullptr; // where makeSection appends
};

} // namespace zorta::ui

#include "ui/pages/appspage.h"

#include "app/appcontroller.h"
#include "platform/systemqueries.h"
#include "records/appsettings.h"
#include "ui/icons.h"
#include "ui/pages/pagewidgets.h"
#include "ui/segmented.h"
#include "ui/theme.h"
#include "ui/uisettings.h"

#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace zorta::ui {

namespace {

constexpr int kRowIconPx = 28;
constexpr int kIconCacheLimit = 200;
constexpr int kPathElideWidth = 250;

const QString kInclude = u"include"_s;
const QString kExclude = u"exclude"_s;

// Remembers where a program that the user picked lives.
void rememberAppPath(const QString &name, const QString &path)
{
    uiSettings()->setValue(u"apps/"_s + name.toLower(), path);
}

QFileIconProvider &rowIconProvider()
{
    static QFileIconProvider provider;
    return provider;
}

QPixmap rowIcon(const QString &path)
{
    QHash<QString, QPixmap> &cache = appIconCache();
    const QString key = path.toLower() + QLatin1Char('|') + QString::number(kRowIconPx);
    const auto hit = cache.constFind(key);
    if (hit != cache.constEnd())
        return *hit;
    QPixmap pixmap;
    if (!path.isEmpty() && QFileInfo::exists(path))
        pixmap = rowIconProvider().icon(QFileInfo(path)).pixmap(kRowIconPx, kRowIconPx);
    if (pixmap.isNull())
        pixmap = iconPixmap(u"apps"_s, 20, MUTED, 2.0);
    if (cache.size() > kIconCacheLimit)
        cache.clear();
    cache.insert(key, pixmap);
    return pixmap;
}

// The picker of running programs: a plain dialog; everything it does is wired by
// pickRunningApps.
class AppPickerDialog : public QDialog
{
public:
    using QDialog::QDialog;
};

} // namespace

QString appPath(const QString &name)
{
    return uiSettings()->value(u"apps/"_s + name.toLower()).toString();
}

QHash<QString, QPixmap> &appIconCache()
{
    static QHash<QString, QPixmap> cache;
    return cache;
}

AppsPage::AppsPage(AppController *controller, QWidget *parent)
    : QWidget(parent)
    , controller(controller)
{
    QVBoxLayout *layout = makePageColumn(this);

    auto *header = new QHBoxLayout;
    header->setSpacing(6);
    QToolButton *backButton = makeIconButton(u"back"_s, u"Назад"_s, this);
    connect(backButton, &QToolButton::clicked, this, &AppsPage::back);
    header->addWidget(backButton);
    header->addWidget(makePageTitle(u"Приложения"_s, this));
    header->addStretch();
    layout->addLayout(header);

    modeSelector = new Segmented({u"Все"_s, u"Только выбранные"_s, u"Кроме выбранных"_s}, this);
    connect(modeSelector, &Segmented::changed, this, &AppsPage::onModeChanged);
    layout->addWidget(modeSelector);

    modeHint = makeWrappedLabel(QString(), 13, 400, MUTED, this);
    layout->addWidget(modeHint);

    proxyNote = makeWrappedLabel(u"Маршрутизация по приложениям работает в режиме «Весь "
                                 "трафик». Сейчас включён режим прокси — список "
                                 "сохранится, но применяться не будет."_s,
                                 12, 400, AMBER, this);
    layout->addWidget(proxyNote);

    QScrollArea *scroll = makeVerticalScroll(this);
    listHost = new QWidget(scroll);
    listLayout = makeFlushLayout<QVBoxLayout>(listHost, 6);
    scroll->setWidget(listHost);
    layout->addWidget(scroll, 1);

    addRow = new QWidget(this);
    auto *addLayout = makeFlushLayout<QHBoxLayout>(addRow, 8);
    auto *pickButton = new QPushButton(u"Добавить запущенное"_s, addRow);
    pickButton->setObjectName(u"primary"_s);
    pickButton->setCursor(Qt::PointingHandCursor);
    pickButton->setMinimumHeight(40);
    addLayout->addWidget(pickButton, 1);
    auto *fileButton = new QPushButton(u"Выбрать файл…"_s, addRow);
    fileButton->setCursor(Qt::PointingHandCursor);
    fileButton->setMinimumHeight(40);
    addLayout->addWidget(fileButton, 0);
    connect(pickButton, &QPushButton::clicked, this, &AppsPage::pickRunningApps);
    connect(fileButton, &QPushButton::clicked, this, &AppsPage::chooseProgramFiles);
    layout->addWidget(addRow);

    emptyLabel = makeWrappedLabel(u"Список пуст. Добавьте приложения кнопками ниже."_s, 13, 400,
                                  FAINT, this);
    emptyLabel->setAlignment(Qt::AlignCenter);
    emptyLabel->hide();

    connect(controller, &AppController::settingsChanged, this, &AppsPage::rebuildApps);
    rebuildApps();
}

AppsPage::~AppsPage() = default;

void AppsPage::rebuildApps()
{
    const AppSettings &settings = controller->settings;
    const QString key = settings.mode + QLatin1Char('|') + settings.appMode + QLatin1Char('|') +
                        settings.apps.join(QLatin1Char('\n'));
    if (key == shownKey)
        return;
    shownKey = key;

    const int index = settings.appMode == kInclude ? 1 : settings.appMode == kExclude ? 2 : 0;
    const bool active = index != 0;
    modeSelector->setCurrent(index);
    proxyNote->setVisible(settings.mode != u"tun");
    static const QString hints[] = {
        u"Все приложения идут через VPN. Чтобы выбрать отдельные программы, "
        "переключите режим выше."_s,
        u"Через VPN идут только приложения из списка. Всё остальное — напрямую, как "
        "без VPN."_s,
        u"Приложения из списка идут напрямую, мимо VPN. Всё остальное — через VPN. "
        "Удобно для банков, игр и торрентов."_s,
    };
    modeHint->setText(hints[index]);

    while (QLayoutItem *item = listLayout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // The empty text is kept for the next time; every row goes.
            if (widget == emptyLabel)
                emptyLabel->setParent(this);
            else
                widget->deleteLater();
        }
        delete item;
    }

    addRow->setVisible(active);
    emptyLabel->hide();
    for (const QString &name : settings.apps)
        listLayout->addWidget(makeRow(name, active));
    if (settings.apps.isEmpty() && active) {
        listLayout->addWidget(emptyLabel);
        emptyLabel->show();
    }
    listLayout->addStretch(1);
}

QWidget *AppsPage::makeRow(const QString &name, bool active)
{
    auto *row = new QWidget(listHost);
    row->setObjectName(u"appRow"_s);
    row->setAttribute(Qt::WA_StyledBackground);
    row->setEnabled(active);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 8, 6, 8);
    layout->setSpacing(12);

    const QString path = appPath(name);
    auto *icon = new QLabel(row);
    icon->setFixedSize(kRowIconPx, kRowIconPx);
    icon->setPixmap(rowIcon(path));
    layout->addWidget(icon);

    auto *text = new QVBoxLayout;
    text->setSpacing(1);
    text->addWidget(makeLabel(name, 13, 600, TEXT, row));
    if (!path.isEmpty()) {
        QLabel *pathLabel = makeLabel(QString(), 11, 400, FAINT, row);
        pathLabel->setText(pathLabel->fontMetrics().elidedText(QDir::toNativeSeparators(path),
                                                               Qt::ElideMiddle, kPathElideWidth));
        pathLabel->setMinimumWidth(0);
        pathLabel->setSizePolicy(QSizePolicy::Ignored, pathLabel->sizePolicy().verticalPolicy());
        text->addWidget(pathLabel);
    }
    layout->addLayout(text, 1);

    QToolButton *remove = makeIconButton(u"close"_s, u"Убрать из списка"_s, row);
    remove->setFixedSize(30, 30);
    remove->setIconSize(QSize(14, 14));
    connect(remove, &QToolButton::clicked, this, [this, name] { removeApp(name); });
    layout->addWidget(remove);
    return row;
}

void AppsPage::onModeChanged(int index)
{
    const QString value = index == 1 ? kInclude : index == 2 ? kExclude : u"all"_s;
    controller->updateSettings(QJsonObject{{SettingKey::AppMode, value}});
}

void AppsPage::addApps(const QStringList &names)
{
    QStringList list = controller->settings.apps;
    for (const QString &name : names) {
        // Compared as stored, so " firefox" next to "firefox" is no second entry.
        const QString trimmed = name.trimmed();
        if (trimmed.isEmpty() || list.contains(trimmed, Qt::CaseInsensitive))
            continue;
        list.append(trimmed);
    }
    controller->updateSettings(QJsonObject{{SettingKey::Apps, QJsonArray::fromStringList(list)}});
}

void AppsPage::removeApp(const QString &name)
{
    QStringList list = controller->settings.apps;
    list.removeAll(name);
    controller->updateSettings(QJsonObject{{SettingKey::Apps, QJsonArray::fromStringList(list)}});
}

void AppsPage::chooseProgramFiles()
{
    const QStringList files =
        QFileDialog::getOpenFileNames(window(), u"Выберите программу"_s, u"/usr/bin"_s);
    QStringList names;
    for (const QString &file : files) {
        const QString name = QFileInfo(file).fileName();
        names.append(name);
        rememberAppPath(name, file);
    }
    if (!names.isEmpty())
        addApps(names);
}

void AppsPage::pickRunningApps()
{
    AppPickerDialog dialog(window());
    dialog.setModal(true);
    dialog.setWindowTitle(u"Запущенные приложения"_s);
    dialog.resize(400, 520);
    auto *layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);
    layout->addWidget(makeLabel(u"Выберите приложения"_s, 17, 600, TEXT, &dialog));
    QLabel *hint = makeWrappedLabel(u"Сверху — программы с открытыми окнами. Нужной нет в "
                                    "списке? Запустите её и откройте этот диалог снова."_s,
                                    12, 400, MUTED, &dialog);
    layout->addWidget(hint);
    auto *search = new QLineEdit(&dialog);
    search->setObjectName(u"search"_s);
    search->setPlaceholderText(u"Поиск"_s);
    search->setClearButtonEnabled(true);
    layout->addWidget(search);
    auto *list = new QListWidget(&dialog);
    list->setIconSize(QSize(24, 24));
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    layout->addWidget(list, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel = new QPushButton(u"Отмена"_s, &dialog);
    auto *add = new QPushButton(u"Добавить"_s, &dialog);
    add->setObjectName(u"primary"_s);
    add->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(add);
    layout->addLayout(buttons);

    const QStringList listed = controller->settings.apps;
    QFileIconProvider icons;
    for (const platform::AppEntry &entry : platform::listUserApps()) {
        if (listed.contains(entry.name, Qt::CaseInsensitive))
            continue;
        auto *item = new QListWidgetItem(icons.icon(QFileInfo(entry.path)), entry.name, list);
        item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        item->setCheckState(Qt::Unchecked);
        item->setData(Qt::UserRole, entry.name);
        item->setData(Qt::UserRole + 1, entry.path);
    }
    if (list->count() == 0)
        list->addItem(u"Подходящих приложений не найдено"_s);

    connect(search, &QLineEdit::textChanged, list, [list](const QString &text) {
        const QString needle = text.trimmed().toLower();
        for (int i = 0; i < list->count(); ++i) {
            QListWidgetItem *item = list->item(i);
            item->setHidden(!needle.isEmpty() && !item->text().toLower().contains(needle));
        }
    });
    connect(list, &QListWidget::itemClicked, list, [](QListWidgetItem *item) {
        if (item->flags() & Qt::ItemIsUserCheckable)
            item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    });
    connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    connect(add, &QPushButton::clicked, &dialog, &QDialog::accept);

    if (dialog.exec() != QDialog::Accepted)
        return;
    QStringList names;
    for (int i = 0; i < list->count(); ++i) {
        const QListWidgetItem *item = list->item(i);
        if (item->checkState() != Qt::Checked)
            continue;
        const QString name = item->data(Qt::UserRole).toString();
        names.append(name);
        rememberAppPath(name, item->data(Qt::UserRole + 1).toString());
    }
    if (!names.isEmpty())
        addApps(names);
}

} // namespace zorta::ui

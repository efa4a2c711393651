#include "ui/pages/logspage.h"

#include "app/appcontroller.h"
#include "ui/fonts.h"
#include "ui/pages/pagewidgets.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace zorta::ui {

// As many lines as the controller keeps, so a chatty core never grows the view without bound.
constexpr int kMaxLogBlocks = 2000;

LogsPage::LogsPage(AppController *controller, QWidget *parent)
    : QWidget(parent)
    , controller(controller)
{
    QVBoxLayout *layout = makePageColumn(this);

    auto *header = new QHBoxLayout;
    header->addWidget(makePageTitle(u"Журнал"_s, this));
    header->addStretch();
    QToolButton *copyButton = makeIconButton(u"copy"_s, u"Скопировать журнал"_s, this);
    QToolButton *clearButton = makeIconButton(u"trash"_s, u"Очистить"_s, this);
    header->addWidget(copyButton);
    header->addWidget(clearButton);
    layout->addLayout(header);

    logView = new QPlainTextEdit(this);
    logView->setObjectName(u"logs"_s);
    logView->setReadOnly(true);
    logView->setMaximumBlockCount(kMaxLogBlocks);
    logView->setFont(monoFont(11));
    logView->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    logView->setPlaceholderText(u"Здесь появятся сообщения ядер после подключения"_s);
    layout->addWidget(logView, 1);

    if (!controller->logLines.isEmpty())
        logView->setPlainText(controller->logLines.join(QLatin1Char('\n')));

    connect(controller, &AppController::logAdded, logView, &QPlainTextEdit::appendPlainText);
    connect(copyButton, &QToolButton::clicked, this, [this] {
        QGuiApplication::clipboard()->setText(logView->document()->toPlainText(),
                                              QClipboard::Clipboard);
    });
    connect(clearButton, &QToolButton::clicked, this, [this] {
        logView->clear();
        this->controller->clearLog();
    });
}

} // namespace zorta::ui

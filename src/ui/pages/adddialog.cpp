#include "ui/pages/adddialog.h"

#include "ui/fonts.h"
#include "ui/pages/pagewidgets.h"
#include "ui/theme.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace zorta::ui {

AddDialog::AddDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(u"Добавить"_s);
    setModal(true);
    resize(400, 320);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->setSpacing(12);
    layout->addWidget(makeLabel(u"Подписка или серверы"_s, 17, 600, TEXT, this));
    QLabel *help = makeWrappedLabel(
        u"Вставьте ссылку на подписку (https://…) или ключи серверов: vless://, "
        "vmess://, trojan://, ss://, hysteria2://, tuic://, wireguard:// и другие. "
        "Можно несколько — каждый с новой строки."_s,
        12, 400, MUTED, this);
    layout->addWidget(help);

    messageLabel = makeWrappedLabel(QString(), 12, 500, AMBER, this);
    messageLabel->hide();
    layout->addWidget(messageLabel);

    editor = new QPlainTextEdit(this);
    editor->setPlaceholderText(u"https://…"_s);
    editor->setFont(monoFont(12));
    editor->setTabChangesFocus(true);
    layout->addWidget(editor, 1);

    auto *buttons = new QHBoxLayout;
    auto *pasteButton = new QPushButton(u"Вставить из буфера"_s, this);
    auto *cancelButton = new QPushButton(u"Отмена"_s, this);
    auto *addButton = new QPushButton(u"Добавить"_s, this);
    addButton->setObjectName(u"primary"_s);
    addButton->setDefault(true);
    buttons->addWidget(pasteButton);
    buttons->addStretch();
    buttons->addWidget(cancelButton);
    buttons->addWidget(addButton);
    layout->addLayout(buttons);

    connect(pasteButton, &QPushButton::clicked, this, [this] {
        editor->setPlainText(QGuiApplication::clipboard()->text(QClipboard::Clipboard).trimmed());
    });
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(addButton, &QPushButton::clicked, this, &QDialog::accept);
}

void AddDialog::setText(const QString &text)
{
    editor->setPlainText(text);
}

void AddDialog::setMessage(const QString &text)
{
    messageLabel->setText(text);
    messageLabel->setVisible(!text.isEmpty());
}

QString AddDialog::text() const
{
    return editor->toPlainText().trimmed();
}

} // namespace zorta::ui

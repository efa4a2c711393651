// The logs page, the add dialog and the small builders every page shares, against a real
// controller in a temporary data directory.

#include "../../app/controllerenv.h"
#include "findwidget.h"
#include "ui/pages/adddialog.h"
#include "ui/pages/logspage.h"
#include "ui/pages/pagewidgets.h"
#include "ui/theme.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>

using namespace Qt::StringLiterals;
using namespace zorta;
using namespace zorta::ui;
using zorta::test::pushButton;

namespace {

QToolButton *buttonNamed(QWidget *parent, const QString &name)
{
    for (QToolButton *button : parent->findChildren<QToolButton *>()) {
        if (button->accessibleName() == name)
            return button;
    }
    return nullptr;
}

} // namespace

class TestLogsPage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void startsWithKeptLinesAndFollows();
    void viewIsCappedAt2000Blocks();
    void clearThenNewLinesShowAlone();
    void copyPutsWholeLogOnClipboard();
    void addDialogMessageAndText();
    void addDialogPasteTrims();
    void addDialogAnsweredModally_data();
    void addDialogAnsweredModally();
    void routingSummary_data();
    void routingSummary();
    void iconButton();

private:
    test::ControllerEnv m_env;
    std::unique_ptr<AppController> m_controller;
};

void TestLogsPage::initTestCase()
{
    m_controller = m_env.make();
}

void TestLogsPage::startsWithKeptLinesAndFollows()
{
    m_controller->logLines = {u"first"_s, u"second"_s};
    LogsPage page(m_controller.get());
    QCOMPARE(page.logView->toPlainText(), u"first\nsecond"_s);
    QVERIFY(page.logView->isReadOnly());
    QCOMPARE(page.logView->objectName(), u"logs"_s);

    Q_EMIT m_controller->logAdded(u"third"_s);
    QCOMPARE(page.logView->toPlainText(), u"first\nsecond\nthird"_s);

    m_controller->logLines.clear();
    LogsPage empty(m_controller.get());
    QCOMPARE(empty.logView->toPlainText(), QString());
    QCOMPARE(empty.logView->placeholderText(),
             u"Здесь появятся сообщения ядер после подключения"_s);
}

void TestLogsPage::viewIsCappedAt2000Blocks()
{
    m_controller->logLines.clear();
    LogsPage page(m_controller.get());
    for (int i = 0; i < 2100; ++i)
        Q_EMIT m_controller->logAdded(u"line %1"_s.arg(i));
    QTextDocument *doc = page.logView->document();
    QCOMPARE(doc->blockCount(), 2000);
    QCOMPARE(doc->firstBlock().text(), u"line 100"_s);
    QCOMPARE(doc->lastBlock().text(), u"line 2099"_s);
}

void TestLogsPage::clearThenNewLinesShowAlone()
{
    m_controller->appendLog(u"app"_s, u"before"_s);
    QVERIFY(!m_controller->logLines.isEmpty());
    LogsPage page(m_controller.get());
    QVERIFY(page.logView->toPlainText().contains(u"before"_s));

    QToolButton *clear = buttonNamed(&page, u"Очистить"_s);
    QVERIFY(clear);
    clear->click();
    QCOMPARE(page.logView->toPlainText(), QString());
    QVERIFY(m_controller->logLines.isEmpty());

    Q_EMIT m_controller->logAdded(u"after"_s);
    QCOMPARE(page.logView->toPlainText(), u"after"_s);
}

void TestLogsPage::copyPutsWholeLogOnClipboard()
{
    m_controller->logLines = {u"a"_s, u"b"_s};
    LogsPage page(m_controller.get());
    QToolButton *copy = buttonNamed(&page, u"Скопировать журнал"_s);
    QVERIFY(copy);
    QCOMPARE(copy->size(), QSize(36, 36));
    copy->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), u"a\nb"_s);

    m_controller->logLines.clear();
    LogsPage empty(m_controller.get());
    QGuiApplication::clipboard()->setText(u"stale"_s);
    buttonNamed(&empty, u"Скопировать журнал"_s)->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), QString());
}

void TestLogsPage::addDialogMessageAndText()
{
    AddDialog dialog;
    QCOMPARE(dialog.windowTitle(), u"Добавить"_s);
    dialog.show();
    dialog.setMessage(QString());
    QVERIFY(!dialog.messageLabel->isVisible());
    dialog.setMessage(u"Осторожно"_s);
    QVERIFY(dialog.messageLabel->isVisible());
    QCOMPARE(dialog.messageLabel->text(), u"Осторожно"_s);
    QCOMPARE(dialog.messageLabel->styleSheet(), u"color: %1;"_s.arg(AMBER.name()));
    dialog.setMessage(QString());
    QVERIFY(!dialog.messageLabel->isVisible());

    dialog.setText(u"\n  vless://x  \n\n"_s);
    QCOMPARE(dialog.text(), u"vless://x"_s);
    dialog.setText(u" \n\t "_s);
    QCOMPARE(dialog.text(), QString());
}

void TestLogsPage::addDialogPasteTrims()
{
    AddDialog dialog;
    dialog.setText(u"old"_s);
    QGuiApplication::clipboard()->setText(u"\n\nhttps://example.com/sub\nss://y\n\n"_s);
    pushButton(&dialog, u"Вставить из буфера"_s)->click();
    QCOMPARE(dialog.editor->toPlainText(), u"https://example.com/sub\nss://y"_s);
}

void TestLogsPage::addDialogAnsweredModally_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("result");
    QTest::addRow("add") << u"Добавить"_s << int(QDialog::Accepted);
    QTest::addRow("cancel") << u"Отмена"_s << int(QDialog::Rejected);
}

void TestLogsPage::addDialogAnsweredModally()
{
    QFETCH(QString, button);
    QFETCH(int, result);
    AddDialog dialog;
    dialog.setText(u"vless://z"_s);
    QString seen;
    QTimer::singleShot(0, this, [&] {
        auto *active = qobject_cast<AddDialog *>(QApplication::activeModalWidget());
        if (!active)
            return;
        seen = active->text();
        pushButton(active, button)->click();
    });
    QCOMPARE(dialog.exec(), result);
    QCOMPARE(seen, u"vless://z"_s);
}

void TestLogsPage::routingSummary_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("text");
    QTest::addRow("all") << u"all"_s << 3 << u"Все приложения через VPN"_s;
    QTest::addRow("include empty") << u"include"_s << 0 << u"Все приложения через VPN"_s;
    QTest::addRow("exclude empty") << u"exclude"_s << 0 << u"Все приложения через VPN"_s;
    QTest::addRow("include") << u"include"_s << 3 << u"Через VPN только выбранные: 3"_s;
    QTest::addRow("exclude") << u"exclude"_s << 2 << u"Мимо VPN: 2"_s;
    QTest::addRow("other case") << u"Include"_s << 2 << u"Все приложения через VPN"_s;
}

void TestLogsPage::routingSummary()
{
    QFETCH(QString, mode);
    QFETCH(int, count);
    QFETCH(QString, text);
    QCOMPARE(appRoutingSummary(mode, count), text);
}

void TestLogsPage::iconButton()
{
    QWidget parent;
    QToolButton *button = makeIconButton(u"copy"_s, u"Копия"_s, &parent);
    QCOMPARE(button->parent(), &parent);
    QCOMPARE(button->toolTip(), u"Копия"_s);
    QCOMPARE(button->accessibleName(), u"Копия"_s);
    QCOMPARE(button->iconSize(), QSize(20, 20));
    QVERIFY(!button->icon().isNull());

    QLabel *label = makeLabel(u"<b>x</b>"_s, 14, 600, QColor(1, 2, 3, 4), &parent);
    QCOMPARE(label->textFormat(), Qt::PlainText);
    QCOMPARE(label->styleSheet(), u"color: #010203;"_s);
    QCOMPARE(label->font().pixelSize(), 14);
}

QTEST_MAIN(TestLogsPage)
#include "tst_logspage.moc"

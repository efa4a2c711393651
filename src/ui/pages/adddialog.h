#pragma once

// The modal dialog in which the user pastes a subscription URL or server links; the servers page
// hands the accepted text to the controller's import.

#include <QDialog>

class QLabel;
class QPlainTextEdit;

namespace zorta::ui {

class AddDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AddDialog(QWidget *parent = nullptr);

    void setText(const QString &text);
    // Shown in amber above the editor; an empty text hides it.
    void setMessage(const QString &text);
    // The editor's text, trimmed.
    QString text() const;

    QPlainTextEdit *editor = nullptr;
    QLabel *messageLabel = nullptr;
};

} // namespace zorta::ui

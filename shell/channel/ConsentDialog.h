#pragma once

#include <chrono>

#include <QDialog>
#include <QString>

// Asks the user whether a web page may use the program: shows the page's origin exactly as the
// browser sent it, with "Allow" and "Deny" ("Deny" is the default button, so a stray Enter does
// not allow). Closing the dialog, or giving no answer within `timeout`, denies. It is not modal:
// open it with show(); finished() reports QDialog::Accepted when the user allowed.
class ConsentDialog : public QDialog {
    Q_OBJECT

public:
    ConsentDialog(const QString& origin, const QString& title, std::chrono::milliseconds timeout);

    // True when the dialog ended because nobody answered in time.
    bool timedOut() const { return m_timedOut; }

private:
    void buildLayout(const QString& origin, std::chrono::milliseconds timeout);

    bool m_timedOut = false;
};

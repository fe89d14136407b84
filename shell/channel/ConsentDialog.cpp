/*
 * Builds a parentless, always-on-top dialog showing the origin as plain text, with Allow and Deny
 * buttons and a single-shot timer. Allow and Deny map to accept and reject through the button box
 * roles. When the timer fires, it marks m_timedOut and rejects, so finished() carries the rejected
 * result in both cases, and timedOut() tells the two apart.
 */
#include "shell/channel/ConsentDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // The origin comes from outside: never read it as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

}  // namespace

ConsentDialog::ConsentDialog(const QString& origin, const QString& title, std::chrono::milliseconds timeout)
{
    setWindowTitle(title);
    // Without a parent (the window stays hidden in the tray) and above the browser that asked.
    setWindowFlag(Qt::WindowStaysOnTopHint);
    buildLayout(origin, timeout);

    // Parented to the dialog, the timer dies with it and cannot fire after the dialog is gone.
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this] {
        // Set before reject(), so handlers of finished() already see timedOut() as true.
        m_timedOut = true;
        reject();
    });
    timer->start(timeout);
}

void ConsentDialog::buildLayout(const QString& origin, std::chrono::milliseconds timeout)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(plainLabel(QStringLiteral("A web page asks to use this program:"), this));
    QLabel* originLabel = plainLabel(origin, this);
    originLabel->setObjectName("originLabel");
    // Selectable, so the user can copy the origin and check it.
    originLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont bold = originLabel->font();
    bold.setBold(true);
    originLabel->setFont(bold);
    layout->addWidget(originLabel);
    // Rounded up: a timeout of 1500 ms reads "2 s", and 500 ms reads "1 s" rather than 0.
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(timeout).count();
    layout->addWidget(plainLabel(
        QStringLiteral("Allow only a site you trust: it can then move files between your disk and "
                       "its servers through this program. Without an answer within %1 s it is denied.")
            .arg(seconds),
        this));

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* allow = buttons->addButton(QStringLiteral("Allow"), QDialogButtonBox::AcceptRole);
    allow->setObjectName("allowButton");
    // Without auto-default, focusing Allow does not make it the default, so Enter still denies.
    allow->setAutoDefault(false);
    QPushButton* deny = buttons->addButton(QStringLiteral("Deny"), QDialogButtonBox::RejectRole);
    deny->setObjectName("denyButton");
    deny->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

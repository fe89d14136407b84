/*
 * Finds visible ConsentDialog windows among the application's top-level widgets and answers them
 * for tests. whenAsked polls the dialogFor lookup every 10 ms. Once a dialog for the origin
 * appears, it stops the timer, schedules the timer's deletion and clicks the child button named by
 * the answer.
 */
#include "tests/unit/shell/ConsentAnswer.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "shell/channel/ConsentDialog.h"

int ConsentAnswer::openDialogs()
{
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<ConsentDialog*>(widget) != nullptr && widget->isVisible()) ++count;
    return count;
}

ConsentDialog* ConsentAnswer::dialogFor(const QString& origin)
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<ConsentDialog*>(widget);
        if (dialog == nullptr || !dialog->isVisible()) continue;
        const auto* label = dialog->findChild<QLabel*>("originLabel");
        if (label != nullptr && label->text() == origin) return dialog;
    }
    return nullptr;
}

void ConsentAnswer::whenAsked(const QString& origin, bool allow)
{
    // The timer has no parent and is deleted only when a matching dialog turns up; until then it
    // keeps firing.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, origin, allow] {
        ConsentDialog* dialog = dialogFor(origin);
        if (dialog == nullptr) return;
        poll->stop();
        poll->deleteLater();
        dialog->findChild<QPushButton*>(allow ? "allowButton" : "denyButton")->click();
    });
    poll->start(10);
}

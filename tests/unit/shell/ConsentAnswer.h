#pragma once

#include <QString>

class ConsentDialog;

// Plays the user for consent dialogs in offscreen tests.
class ConsentAnswer {
public:
    // The visible consent dialogs.
    static int openDialogs();
    // The visible consent dialog that shows `origin`; null when there is none.
    static ConsentDialog* dialogFor(const QString& origin);
    // A timer that, once the dialog showing `origin` is open, presses "Allow" or "Deny".
    static void whenAsked(const QString& origin, bool allow);
};

#pragma once

#include <QUuid>

class AppState;

// Closes a tab of the window. A text tab with unsaved edits asks first: Save
// saves it and closes it once the save succeeded (a failed save leaves it open
// and reports the error), Don't Save drops the edits, Cancel keeps it. Any
// other tab closes at once; an identifier no longer open does nothing.
void closeTabAsking(AppState &state, const QUuid &id);

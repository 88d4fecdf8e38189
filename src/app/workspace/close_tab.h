#pragma once

#include <QUuid>

class Publisher;
class Tabs;
class WindowStatus;

// Closes a tab of the window. A text tab with unsaved edits asks first: Save
// saves it through the publisher and closes it once the save succeeded (a
// failed save leaves it open and reports the error in the status), Don't Save
// drops the edits, Cancel keeps it. Any other tab closes at once; an
// identifier no longer open does nothing.
void closeTabAsking(Tabs &tabs, Publisher &publisher, WindowStatus &status, const QUuid &id);

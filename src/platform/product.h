#pragma once

#include <QString>

// The product's name as the user reads it: window titles, dialog titles, menus.
// (The application name, "Corvallo", names the folders the app keeps its files in.)
inline QString productName() { return QStringLiteral("Corvallo Pro"); }

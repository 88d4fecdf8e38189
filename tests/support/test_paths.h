#pragma once

#include <QString>

// Folders of this checkout and its build. Defined in one file, so the other
// test sources compile the same in every clone (and hit the compiler cache).
QString testSourceDir();
QString testFixturesDir();
QString testBinaryDir();

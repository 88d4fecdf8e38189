/*
 * Returns folder paths fixed at compile time by string literal macros.
 */
#include "support/test_paths.h"

QString testSourceDir() { return QStringLiteral(CORVALLO_SOURCE_DIR); }
QString testFixturesDir() { return QStringLiteral(CORVALLO_FIXTURES_DIR); }
QString testBinaryDir() { return QStringLiteral(CORVALLO_BINARY_DIR); }

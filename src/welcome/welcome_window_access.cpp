/*
 * Holds the one process-wide access object, made on first use.
 */
#include "welcome/welcome_window_access.h"

TRVWelcomeWindowAccess &TRVWelcomeWindowAccess::shared() {
    static TRVWelcomeWindowAccess access;
    return access;
}
